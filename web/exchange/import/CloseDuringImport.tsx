// Asked when the window is closed while an import writes its operations: the import goes on, or
// the application ends and the next start takes back what was written.
import { Button, Modal, useTranslate } from '@ui/index';
import { importTexts } from './wizard-texts';
import './import.css';

export function CloseDuringImportDialog(props: { onStay(): void; onClose(): void }) {
  const T = importTexts(useTranslate());
  return (
    <Modal
      size="sm"
      className="imp-close-dialog"
      tone="destructive"
      icon="alert"
      title={T.closeTitle}
      onClose={props.onStay}
      footer={
        <>
          <Button variant="ghost" onClick={props.onStay}>
            {T.closeStay}
          </Button>
          <Button variant="destructive" onClick={props.onClose}>
            {T.closeNow}
          </Button>
        </>
      }
    >
      <p className="t-body" data-testid="imp-close-during-import">
        {T.closeBody}
      </p>
    </Modal>
  );
}
