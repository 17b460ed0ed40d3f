// The account order the sidebar's drag sets: shown at once, the stored order back on failure.
import { reorderAccounts } from '@repositories/accounts';
import type { AccountKind } from '@repositories/rows';
import { t as translate } from '@ui/i18n';
import { actionSpecs } from '../convention';
import { type OperationsHost, PHRASES } from './host';

export function accountOrderSpecs(host: OperationsHost) {
  return actionSpecs({
    reorderAccounts: {
      phrase: PHRASES.reorder,
      change: true,
      reload: 'refreshAll',
      run: async (store, ordered: { id: string; kind: AccountKind }[]) => {
        const s = host.state.get();
        const before = new Map(s.accounts.map((a) => [a.id, a]));
        const moved = ordered.filter((o) => before.get(o.id) && before.get(o.id)?.kind !== o.kind);
        const live = ordered
          .map((o) => before.get(o.id))
          .filter((a): a is NonNullable<typeof a> => !!a)
          .map((a, i) => ({ ...a, kind: ordered[i]?.kind ?? a.kind, sort_order: i }));
        const archived = s.accounts.filter(
          (a) => a.archived_at !== null && !ordered.some((o) => o.id === a.id),
        );
        host.state.set({ accounts: [...live, ...archived] });
        try {
          await reorderAccounts(
            store.db,
            store.book.id,
            ordered.map((o, i) => ({ id: o.id, kind: o.kind, sortOrder: i })),
            store.ctx(),
          );
        } catch (e) {
          // The stored order comes back.
          await host.refreshAll().catch(() => {});
          throw e;
        }
        if (moved.length === 1) {
          const m = moved[0] as { id: string; kind: AccountKind };
          host.showBanner(
            translate('account.movedToKind', {
              name: before.get(m.id)?.name ?? '',
              kind: translate(`accountKind.${m.kind}`),
            }),
            'success',
          );
        }
      },
    },
  });
}
