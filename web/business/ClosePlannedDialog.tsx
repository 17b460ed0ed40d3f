// Confirms closing every open plan of one counterparty: each becomes an actual operation of the
// amount still open. While it runs the dialog can be neither cancelled nor closed.

import { pluralRu } from '@base/plural';
import { Button, formatAmountMinor, Modal } from '@ui/index';
import { useState } from 'react';
import type { OpenPlannedItem } from './dashboard-data';
import { closeSummary } from './receivables';

export interface ClosePlannedDialogProps {
  counterpartyId: string;
  counterparties: readonly { id: string; name: string }[];
  openPlanned: readonly OpenPlannedItem[];
  currencySymbol: string;
  /** Set by the owner while its closing action runs, as well as by the dialog's own confirm. */
  closing?: boolean;
  onCancel: () => void;
  onConfirm: (counterpartyId: string) => Promise<void>;
}

export function ClosePlannedDialog({
  counterpartyId,
  counterparties,
  openPlanned,
  currencySymbol: sym,
  closing,
  onCancel,
  onConfirm,
}: ClosePlannedDialogProps) {
  const [own, setOwn] = useState(false);
  const busy = own || !!closing;
  const s = closeSummary(counterpartyId, openPlanned);
  const name = counterparties.find((c) => c.id === counterpartyId)?.name ?? 'Контрагент';
  const amount = (m: number) => `${formatAmountMinor(m)} ${sym}`;
  const confirm = async () => {
    if (busy) return;
    setOwn(true);
    try {
      await onConfirm(counterpartyId);
    } catch {
      // The owner reports the failure; the dialog stays open for another try.
    } finally {
      setOwn(false);
    }
  };
  return (
    <Modal
      title="Закрыть плановые оплаты"
      subtitle={name}
      icon="check"
      size="sm"
      onClose={busy ? undefined : onCancel}
      footer={
        <>
          <Button variant="ghost" disabled={busy} onClick={onCancel}>
            Отмена
          </Button>
          <Button loading={busy} loadingLabel="Закрываю" onClick={confirm}>
            Закрыть
          </Button>
        </>
      }
    >
      <div className="biz-stack">
        <p className="t-body">
          {`Будет создано ${s.count} ${pluralRu(s.count, ['операция', 'операции', 'операций'])} типа «факт» на ту же сумму, что в плане. Деньги попадут на счёт, а плановые отметятся как полученные/уплаченные.`}
        </p>
        <div className="biz-lines biz-dashed">
          {s.incomingMinor > 0 ? (
            <div className="biz-line t-body">
              <span>Поступление</span>
              <span className="biz-num biz-pos">{`+${amount(s.incomingMinor)}`}</span>
            </div>
          ) : null}
          {s.outgoingMinor > 0 ? (
            <div className="biz-line t-body">
              <span>Списание</span>
              <span className="biz-num biz-neg">{`−${amount(s.outgoingMinor)}`}</span>
            </div>
          ) : null}
          {s.incomingMinor > 0 && s.outgoingMinor > 0 ? (
            <div className="biz-line biz-line--total t-body">
              <span>Нетто</span>
              <span className="biz-num">{`${s.netMinor > 0 ? '+' : ''}${amount(s.netMinor)}`}</span>
            </div>
          ) : null}
        </div>
      </div>
    </Modal>
  );
}
