// The drawer's form: what the opening fills in, the accounts and currencies a transfer joins, and
// the changes of kind, book and rate basis that move several fields at once.
import { pickRateBasis, type RateBasis } from '@data/money';
import type { AccountRow, CategoryRow } from '@repositories/rows';
import { useEffect, useRef, useState } from 'react';
import {
  type DrawerForm,
  firstCategoryOf,
  formatRate,
  initialForm,
  isTransferLike,
  parseAmount,
  readDecimal,
} from '../model';
import { rememberBasis, rememberedBasis } from './fx-basis';
import type { TransactionDrawerProps } from './props';

export function useTransactionForm(props: TransactionDrawerProps, now: number) {
  const { opening, accounts, categories, crossBookTargets = [], currentBook } = props;
  const isNew = opening.kind === 'new';
  const row = opening.kind === 'edit' ? opening.transaction : undefined;
  const cb = opening.kind === 'edit' ? opening.crossBookEditContext : undefined;
  const tc = opening.kind === 'edit' ? opening.transferContext : undefined;
  const transferLike = row ? isTransferLike(row, categories, !!cb) : false;
  const broken = !!row && transferLike && !cb && !tc;
  const legacy = broken && row?.kind !== 'transfer';

  const [form, setForm] = useState<DrawerForm>(() => {
    const f = initialForm(opening, accounts, categories, crossBookTargets, now);
    const src = cb?.source.currency ?? tc?.source.currency;
    const dst = cb?.target.currency ?? tc?.target.currency;
    if (src && dst && src !== dst) {
      const s = Math.abs((cb?.source ?? tc?.source)?.amount_minor ?? 0);
      const derived = s > 0 ? Math.abs((cb?.target ?? tc?.target)?.amount_minor ?? 0) / s : null;
      f.basis = pickRateBasis({
        srcCurrency: src,
        dstCurrency: dst,
        derivedRate: derived,
        remembered: rememberedBasis(src, dst),
      });
    }
    return f;
  });
  const [basisChosen, setBasisChosen] = useState(false);
  const amountRef = useRef<HTMLInputElement>(null);
  const set = (patch: Partial<DrawerForm>) => setForm((f) => ({ ...f, ...patch }));
  const focusAmount = () => requestAnimationFrame(() => amountRef.current?.focus());

  useEffect(() => {
    const el = amountRef.current;
    el?.focus();
    el?.select();
  }, []);

  const target = crossBookTargets.find((x) => x.book.id === (cb?.targetBookId ?? form.targetBookId));
  const targetReadOnly = form.crossBook && target?.role === 'viewer';
  const targetAccounts: readonly AccountRow[] = cb
    ? [cb.targetAccount]
    : form.crossBook
      ? (target?.accounts ?? [])
      : accounts.filter((a) => a.id !== form.sourceAccountId);
  const sourceAccount = (cb ? [cb.sourceAccount] : accounts).find((a) => a.id === form.sourceAccountId);
  const targetAccount = targetAccounts.find((a) => a.id === form.targetAccountId);
  const srcCur = cb?.source.currency ?? tc?.source.currency ?? sourceAccount?.currency;
  const dstCur =
    cb?.target.currency ??
    (tc && form.targetAccountId === tc.target.account_id ? tc.target.currency : undefined) ??
    targetAccount?.currency;
  const twoCurrencies = form.kind === 'transfer' && !!srcCur && !!dstCur && srcCur !== dstCur;

  // While the user has not chosen, a new pair of currencies picks its basis again.
  useEffect(() => {
    if (basisChosen || tc || cb || !srcCur || !dstCur || srcCur === dstCur) return;
    if (form.rateText !== '' || form.targetText !== '') return;
    const b = pickRateBasis({
      srcCurrency: srcCur,
      dstCurrency: dstCur,
      derivedRate: null,
      remembered: rememberedBasis(srcCur, dstCur),
    });
    if (b !== form.basis) setForm((f) => ({ ...f, basis: b }));
  }, [srcCur, dstCur, basisChosen, tc, cb, form.rateText, form.targetText, form.basis]);

  const canTransferTab = isNew
    ? !!props.onSubmitTransfer
    : broken || (tc ? !!props.onUpdateTransfer : cb ? !!props.onUpdateCrossBookTransfer : false);
  const canCrossBook = isNew
    ? !!props.onSubmitCrossBookTransfer && !!currentBook && crossBookTargets.length > 0
    : !!cb && !!props.onUpdateCrossBookTransfer;
  const seriesInstance = !!row?.recurring_source_id && !!props.recurrenceInstance;

  const chooseKind = (kind: DrawerForm['kind']) => {
    if (kind === form.kind) return;
    set({
      kind,
      categoryId: firstCategoryOf(categories as CategoryRow[], kind),
      ...(kind === 'transfer' ? { counterpartyId: '' } : {}),
    });
    focusAmount();
  };

  const toggleCrossBook = (on: boolean) => {
    if (on) {
      const exchange = categories.find((c) => c.kind === 'system' && c.icon === 'exchange' && !c.parent_id);
      const tb = crossBookTargets.find((x) => x.role !== 'viewer') ?? crossBookTargets[0];
      set({
        crossBook: true,
        categoryId: exchange?.id ?? '',
        targetBookId: tb?.book.id ?? '',
        targetAccountId: tb?.accounts[0]?.id ?? '',
      });
    } else {
      set({
        crossBook: false,
        categoryId: firstCategoryOf(categories as CategoryRow[], 'transfer'),
        targetAccountId:
          accounts.find((a) => a.id !== form.sourceAccountId && a.archived_at === null)?.id ?? '',
      });
    }
  };

  /** The user's choice of basis: kept for the pair, the rate typed so far turned round with it. */
  const chooseBasis = (b: RateBasis) => {
    setBasisChosen(true);
    const patch: Partial<DrawerForm> = { basis: b };
    const r = readDecimal(form.rateText);
    if (form.lastEdit !== 'target' && r !== null && r > 0) patch.rateText = formatRate(1 / r);
    rememberBasis(srcCur as string, dstCur as string, b);
    set(patch);
  };

  const amountMinor = (() => {
    const a = parseAmount(form.amount);
    return 'minor' in a ? a.minor : 0;
  })();

  return {
    form,
    set,
    amountRef,
    focusAmount,
    isNew,
    row,
    cb,
    tc,
    transferLike,
    broken,
    legacy,
    target,
    targetReadOnly,
    targetAccounts,
    srcCur,
    dstCur,
    twoCurrencies,
    canTransferTab,
    canCrossBook,
    seriesInstance,
    chooseKind,
    toggleCrossBook,
    chooseBasis,
    amountMinor,
  };
}

export type TransactionFormState = ReturnType<typeof useTransactionForm>;
