// The question before the window closes over a drawer's unsaved input (the import asks its own).
import { Button } from '@ui/button';
import { useTranslate } from '@ui/i18n';
import { Modal } from '@ui/Modal';
import { unsavedInput } from '@ui/unsaved-input';
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { CloseGuard } from '../close-guard';

export function CloseGuardDialog({ guard }: { guard: CloseGuard }) {
  const t = useTranslate();
  const unsaved = useSyncExternalStore(unsavedInput.subscribe, unsavedInput.count) > 0;
  const [asked, setAsked] = useState(false);
  useEffect(() => {
    guard.hold('drawer', unsaved, () => setAsked(true));
    if (!unsaved) setAsked(false);
  }, [guard, unsaved]);
  useEffect(() => () => guard.hold('drawer', false), [guard]);
  if (!asked) return null;
  const stay = () => {
    setAsked(false);
    guard.stay();
  };
  return (
    <Modal
      title={t('closeGuard.title')}
      icon="alert"
      size="sm"
      elevated
      onClose={stay}
      footer={
        <>
          <Button variant="ghost" onClick={stay} data-testid="close-guard-stay" autoFocus>
            {t('closeGuard.stay')}
          </Button>
          <Button variant="destructive" onClick={() => void guard.close()} data-testid="close-guard-close">
            {t('closeGuard.close')}
          </Button>
        </>
      }
    >
      <p className="t-body">{t('closeGuard.body')}</p>
    </Modal>
  );
}
