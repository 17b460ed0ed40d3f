// Before sign-in: what the cloud keeps of a book.
import { Card, useTranslate } from '@ui/index';
import { CardHead } from './CardHead';

export function PrivacyCard() {
  const t = useTranslate();
  const brand = t('cloud.brand');
  return (
    <Card className="sync-card">
      <CardHead icon="cloud" title={t('sync.aside.privacy.title')} />
      <p className="t-body sync-muted">{t('sync.aside.privacy.lead', { brand })}</p>
    </Card>
  );
}
