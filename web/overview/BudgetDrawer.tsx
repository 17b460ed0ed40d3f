// Creates, edits and deletes one monthly limit of an expense category or a counterparty.
import { MoneyParseError, parseMinor } from '@data/money';
import {
  Button,
  CategorySelect,
  CategoryTile,
  ConfirmDeleteButton,
  CounterpartySelect,
  CounterpartyTile,
  currencySymbol,
  DrawerShell,
  formatMoney,
  Icon,
  SegmentedControl,
  sanitizeAmountInput,
  TextField,
  Tooltip,
  useBusyAction,
  useNamespace,
  useTranslate,
} from '@ui/index';
import type { RowCategory, RowCounterparty } from '@ui/recent-row';
import { useRef, useState } from 'react';
// The empty target's tile is the operation row's.
import '@ui/recent-row.css';

export type BudgetDrawerMode =
  | { kind: 'new' }
  | { kind: 'edit'; id: string; targetType: 'category' | 'counterparty'; entityId: string; capMinor: number };

export interface BudgetSubmission {
  id: string | null;
  targetType: 'category' | 'counterparty';
  categoryId?: string;
  counterpartyId?: string;
  capMinor: number;
}

export interface BudgetDrawerProps {
  mode: BudgetDrawerMode;
  categories: readonly RowCategory[];
  counterparties: readonly RowCounterparty[];
  currency: string;
  takenCategoryIds: ReadonlySet<string>;
  takenCounterpartyIds: ReadonlySet<string>;
  onSubmit: (s: BudgetSubmission) => Promise<unknown>;
  onCancel: () => void;
  onDelete?: (id: string) => Promise<unknown>;
}

const minorText = (m: number) => `${Math.trunc(m / 100)},${String(Math.abs(m) % 100).padStart(2, '0')}`;

/** The limit as minor units, or the error key of the amount. */
export function parseBudgetAmount(text: string): { ok: true; minor: number } | { ok: false; key: string } {
  if (text.trim() === '') return { ok: false, key: 'budgets.drawer.error.amount.required' };
  let minor: number;
  try {
    minor = parseMinor(text, 2);
  } catch (e) {
    return {
      ok: false,
      key:
        e instanceof MoneyParseError ? 'error.name.MoneyParseError' : 'budgets.drawer.error.amount.invalid',
    };
  }
  if (minor <= 0) return { ok: false, key: 'budgets.drawer.error.amount.tooSmall' };
  return { ok: true, minor: Math.abs(minor) };
}

export function BudgetDrawer(p: BudgetDrawerProps) {
  useNamespace('budgets');
  const t = useTranslate();
  const edit = p.mode.kind === 'edit' ? p.mode : null;
  const [targetType, setTargetType] = useState<'category' | 'counterparty'>(edit?.targetType ?? 'category');
  const [categoryId, setCategoryId] = useState(edit?.targetType === 'category' ? edit.entityId : '');
  const [counterpartyId, setCounterpartyId] = useState(
    edit?.targetType === 'counterparty' ? edit.entityId : '',
  );
  const [amount, setAmount] = useState(edit ? minorText(edit.capMinor) : '');
  const [error, setError] = useState<string | null>(null);
  const amountRef = useRef<HTMLInputElement>(null);
  const catOptions = p.categories.filter(
    (c) => c.kind === 'expense' && (!p.takenCategoryIds.has(c.id) || c.id === edit?.entityId),
  );
  const cpOptions = p.counterparties.filter(
    (c) => !p.takenCounterpartyIds.has(c.id) || c.id === edit?.entityId,
  );
  const target =
    targetType === 'category'
      ? p.categories.find((c) => c.id === categoryId)
      : p.counterparties.find((c) => c.id === counterpartyId);
  let previewMinor = 0;
  try {
    previewMinor = amount.trim() ? parseMinor(amount, 2) : 0;
  } catch {
    previewMinor = 0;
  }
  const sym = currencySymbol(p.currency);
  const disabledReason =
    amount.trim() === ''
      ? t('budgets.drawer.error.amount.short.required')
      : !target
        ? t(`budgets.drawer.error.target.${targetType}`)
        : null;

  const [submit, saving] = useBusyAction(async () => {
    const a = parseBudgetAmount(amount);
    if (!a.ok) {
      setError(t(a.key));
      amountRef.current?.focus();
      return;
    }
    if (!target) {
      setError(t(`budgets.drawer.error.target.${targetType}`));
      return;
    }
    setError(null);
    await p.onSubmit({
      id: edit?.id ?? null,
      targetType,
      ...(targetType === 'category' ? { categoryId } : { counterpartyId }),
      capMinor: a.minor,
    });
  });

  const save = (
    <Button
      onClick={() => void submit()}
      disabled={saving || !!disabledReason}
      loading={saving}
      loadingLabel={t(edit ? 'budgets.drawer.action.saving' : 'budgets.drawer.action.creating')}
      data-testid="budget-drawer-save"
    >
      {t(edit ? 'budgets.drawer.action.save' : 'budgets.drawer.action.create')}
    </Button>
  );
  const lockTitle = edit ? t('budgets.drawer.target.locked') : undefined;

  return (
    <DrawerShell
      title={t(edit ? 'budgets.drawer.title.edit' : 'budgets.drawer.title.new')}
      hint={t('budgets.drawer.hint')}
      onCancel={p.onCancel}
      onSubmit={() => void submit()}
      submitLabel={t(edit ? 'budgets.drawer.action.save' : 'budgets.drawer.action.create')}
      busy={saving}
      banner={
        error ? (
          <div className="ov-error" data-testid="budget-drawer-error">
            {error}
          </div>
        ) : undefined
      }
      footer={
        <div className="ov-footer">
          {edit && p.onDelete ? (
            <ConfirmDeleteButton
              onConfirm={() => p.onDelete?.(edit.id)}
              label={t('budgets.drawer.action.delete')}
              confirmLabel={t('budgets.drawer.action.deleteConfirm')}
              busyLabel={t('budgets.drawer.action.deleting')}
            />
          ) : null}
          <span className="ov-footer__spacer" />
          <Button variant="secondary" onClick={p.onCancel} disabled={saving}>
            {t('budgets.drawer.action.cancel')}
          </Button>
          {disabledReason ? <Tooltip text={disabledReason}>{save}</Tooltip> : save}
        </div>
      }
    >
      <div className="ov-form" data-testid="budget-drawer">
        <div className="ov-preview">
          {target && targetType === 'category' ? (
            <CategoryTile category={target as RowCategory} size="lg" />
          ) : target ? (
            <CounterpartyTile counterparty={target} size="lg" />
          ) : (
            <span className="ov-tile-empty">
              <Icon name="target" size={18} />
            </span>
          )}
          <div>
            <div className="ov-preview__name">
              {target?.name ?? t('budgets.drawer.preview.placeholderName')}
            </div>
            <div className="t-small ov-muted">
              {t('budgets.drawer.preview.sub', {
                amount: previewMinor > 0 ? formatMoney(previewMinor, p.currency) : `0,00 ${sym}`,
              })}
            </div>
          </div>
        </div>
        <SegmentedControl
          value={targetType}
          onChange={setTargetType}
          options={[
            {
              value: 'category',
              label: t('budgets.drawer.target.category'),
              disabled: !!edit,
              title: lockTitle,
            },
            {
              value: 'counterparty',
              label: t('budgets.drawer.target.counterparty'),
              disabled: !!edit,
              title: lockTitle,
            },
          ]}
        />
        {targetType === 'category' ? (
          <CategorySelect
            label={t('budgets.drawer.field.category.label')}
            placeholder={t('budgets.drawer.field.category.placeholder')}
            value={categoryId}
            onChange={setCategoryId}
            categories={catOptions}
            kind="expense"
            disabled={!!edit}
          />
        ) : (
          <CounterpartySelect
            label={t('budgets.drawer.field.counterparty.label')}
            placeholder={t('budgets.drawer.field.counterparty.placeholder')}
            value={counterpartyId}
            onChange={setCounterpartyId}
            counterparties={cpOptions}
            disabled={!!edit}
          />
        )}
        <TextField
          label={t('budgets.drawer.field.amount.label')}
          value={amount}
          onChange={(v) => setAmount(sanitizeAmountInput(v))}
          placeholder="0,00"
          inputMode="decimal"
          suffix={sym}
          autoFocus={!!edit}
          inputRef={amountRef}
          name="budget-amount"
        />
      </div>
    </DrawerShell>
  );
}
