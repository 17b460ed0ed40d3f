// Creates, edits and deletes one cashback rule. An existing rule stays on its account: the
// repository's update does not move a rule, so the account picker is locked when editing.
import type { ColorId } from '@base/color-keys';
import { toIsoDate } from '@base/dates';
import {
  AccountSelect,
  Button,
  CategorySelect,
  Chip,
  ConfirmDeleteButton,
  type CounterpartyKind,
  CounterpartySelect,
  currencySymbol,
  DateInput,
  DrawerShell,
  QuickCreateCategoryDialog,
  QuickCreateCounterpartyDialog,
  SegmentedControl,
  Switch,
  TextField,
  Tooltip,
  useBusyAction,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { useRef, useState } from 'react';
import { CASHBACK_QUICK_PERCENTS, type CashbackRule, sameCategoryName } from './CashbackScreen';

export interface CashbackSubmission {
  id: string | null;
  accountId: string;
  target: CashbackRule['target'];
  pct: number;
  periodKind: CashbackRule['periodKind'];
  periodUntil: number | null;
  monthlyLimitMinor: number | null;
}

interface Cat {
  id: string;
  name: string;
  kind: string;
  parent_id?: string | null;
  icon?: string | null;
  color?: string | null;
}
interface Cp {
  id: string;
  name: string;
  parent_id?: string | null;
  icon?: string | null;
  color?: string | null;
  kind?: string | null;
}

export interface CashbackDrawerProps {
  mode: { kind: 'new'; defaultAccountId?: string } | { kind: 'edit'; rule: CashbackRule };
  accounts: readonly {
    id: string;
    name: string;
    kind: string;
    currency: string;
    color?: string | null;
    archived_at: number | null;
  }[];
  categories: readonly Cat[];
  counterparties: readonly Cp[];
  quickPercents?: readonly number[];
  onSubmit: (s: CashbackSubmission) => Promise<unknown>;
  onCancel: () => void;
  onDelete?: (id: string) => Promise<unknown>;
  onQuickCreateCategory: (f: { name: string; kind: string; icon: string; color: ColorId }) => Promise<Cat>;
  onQuickCreateCounterparty: (f: {
    name: string;
    kind: CounterpartyKind;
    icon: string;
    color: ColorId;
  }) => Promise<Cp>;
  counterpartyKindSelectable?: boolean;
  now?: number;
}

/** The percentage, or null when it is not a number from 0 to 100. */
export function parseCashbackPct(text: string): number | null {
  const s = text.trim().replace(',', '.');
  if (s === '' || !/^\d+(\.\d+)?$/.test(s)) return null;
  const n = Number(s);
  return n >= 0 && n <= 100 ? n : null;
}

/** A typed limit in minor units; undefined when unreadable or not above zero. */
export function parseCashbackLimit(text: string): number | null | undefined {
  const s = text.replace(/[\s\u00a0\u202f]/g, '').replace(',', '.');
  if (s === '') return null;
  if (!/^\d+(\.\d+)?$/.test(s)) return undefined;
  const n = Number(s);
  return n > 0 ? Math.round(n * 100) : undefined;
}

const untilIso = (ms: number | null) => (ms === null ? '' : new Date(ms).toISOString().slice(0, 10));

export function CashbackDrawer(p: CashbackDrawerProps) {
  useNamespace('cashback');
  const t = useTranslate();
  const rule = p.mode.kind === 'edit' ? p.mode.rule : null;
  const now = p.now ?? Date.now();
  const live = p.accounts.filter((a) => a.archived_at === null);
  const [accountId, setAccountId] = useState(
    rule?.accountId ?? (p.mode.kind === 'new' ? (p.mode.defaultAccountId ?? '') : ''),
  );
  const [targetKind, setTargetKind] = useState<'category' | 'counterparty'>(rule?.target.kind ?? 'category');
  const expense = p.categories.filter((c) => c.kind === 'expense');
  const [categoryId, setCategoryId] = useState(() =>
    rule?.target.kind === 'category'
      ? (expense.find((c) => sameCategoryName(c.name, (rule.target as { category: string }).category))?.id ??
        '')
      : '',
  );
  const [counterpartyId, setCounterpartyId] = useState(
    rule?.target.kind === 'counterparty' ? rule.target.counterpartyId : '',
  );
  const [pct, setPct] = useState(rule ? String(rule.pct).replace('.', ',') : '');
  const [periodKind, setPeriodKind] = useState<CashbackRule['periodKind']>(rule?.periodKind ?? 'month');
  const [until, setUntil] = useState(untilIso(rule?.periodUntil ?? null));
  const [limitOn, setLimitOn] = useState(rule?.monthlyLimitMinor != null);
  const [limit, setLimit] = useState(
    rule?.monthlyLimitMinor != null ? String(rule.monthlyLimitMinor / 100).replace('.', ',') : '',
  );
  const [error, setError] = useState<string | null>(null);
  const [quick, setQuick] = useState<{ kind: 'category' | 'counterparty'; name: string } | null>(null);
  const d = new Date(now);
  const monthEnd = new Date(d.getFullYear(), d.getMonth() + 1, 0);

  const missing = !accountId
    ? t('cashback.drawer.error.account-required')
    : targetKind === 'category' && !categoryId
      ? t('cashback.drawer.error.target.category')
      : targetKind === 'counterparty' && !counterpartyId
        ? t('cashback.drawer.error.target.counterparty')
        : pct.trim() === ''
          ? t('cashback.drawer.error.pct.required')
          : parseCashbackPct(pct) === null
            ? t('cashback.drawer.error.pct.range')
            : periodKind === 'until' && !/^\d{4}-\d{2}-\d{2}$/.test(until)
              ? t('cashback.drawer.error.until-required')
              : null;

  // The percentage has no default (the "5" is only a hint): a press of save with it empty or
  // unreadable says so under the field.
  const [tried, setTried] = useState(false);
  const pctRef = useRef<HTMLInputElement>(null);
  const pctError = !tried
    ? undefined
    : pct.trim() === ''
      ? t('cashback.drawer.error.pct.required')
      : parseCashbackPct(pct) === null
        ? t('cashback.drawer.error.pct.range')
        : undefined;

  const [submit, saving] = useBusyAction(async () => {
    setTried(true);
    if (!accountId) return setError(t('cashback.drawer.error.account-required'));
    const category = expense.find((c) => c.id === categoryId);
    if (targetKind === 'category' && !category) return setError(t('cashback.drawer.error.target.category'));
    if (targetKind === 'counterparty' && !counterpartyId)
      return setError(t('cashback.drawer.error.target.counterparty'));
    const n = parseCashbackPct(pct);
    if (n === null) {
      setError(null);
      pctRef.current?.focus();
      return;
    }
    let periodUntil: number | null = null;
    if (periodKind === 'until') {
      const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(until);
      if (!m) return setError(t('cashback.drawer.error.until-required'));
      periodUntil = Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    }
    let monthlyLimitMinor: number | null = null;
    if (limitOn) {
      const l = parseCashbackLimit(limit);
      if (l === undefined) return setError(t('cashback.drawer.error.limit.invalid'));
      monthlyLimitMinor = l;
    }
    setError(null);
    await p.onSubmit({
      id: rule?.id ?? null,
      accountId,
      target:
        targetKind === 'category'
          ? { kind: 'category', category: category!.name }
          : { kind: 'counterparty', counterpartyId },
      pct: n,
      periodKind,
      periodUntil,
      monthlyLimitMinor,
    });
  });

  const save = (
    <Button
      onClick={() => void submit()}
      disabled={saving}
      title={missing ?? undefined}
      loading={saving}
      data-testid="cashback-drawer-save"
    >
      {t(rule ? 'cashback.drawer.action.save' : 'cashback.drawer.action.create')}
    </Button>
  );
  const lock = rule ? t('cashback.drawer.field.target.lock-hint') : undefined;

  return (
    <DrawerShell
      icon="gift"
      eyebrow={t(rule ? 'cashback.drawer.eyebrow.edit' : 'cashback.drawer.eyebrow.new')}
      title={t(rule ? 'cashback.drawer.title.edit' : 'cashback.drawer.title.new')}
      hint={t('cashback.drawer.hint')}
      subtitle={rule ? undefined : t('cashback.drawer.subtitle')}
      aria-label={t(rule ? 'cashback.drawer.aria.drawer.edit' : 'cashback.drawer.aria.drawer.new')}
      onCancel={p.onCancel}
      onSubmit={() => void submit()}
      submitLabel={t(rule ? 'cashback.drawer.action.save' : 'cashback.drawer.action.create')}
      busy={saving}
      banner={error ? <div className="ov-error">{error}</div> : undefined}
      footer={
        <div className="ov-footer">
          {rule && p.onDelete ? (
            <ConfirmDeleteButton
              onConfirm={() => p.onDelete?.(rule.id)}
              label={t('cashback.drawer.action.delete')}
              confirmLabel={t('cashback.drawer.action.deleteConfirm')}
            />
          ) : null}
          <span className="ov-footer__spacer" />
          <Button variant="secondary" onClick={p.onCancel} disabled={saving}>
            {t('cashback.drawer.action.cancel')}
          </Button>
          {missing ? <Tooltip text={missing}>{save}</Tooltip> : save}
        </div>
      }
    >
      <div className="ov-form" data-testid="cashback-drawer">
        <AccountSelect
          label={t('cashback.drawer.field.account.label')}
          value={accountId}
          onChange={setAccountId}
          accounts={live}
          disabled={!!rule}
          allowArchivedValue={!!rule}
        />
        <div>
          <span className="ov-field-label">{t('cashback.drawer.field.target.label')}</span>
          <SegmentedControl
            value={targetKind}
            onChange={setTargetKind}
            options={[
              {
                value: 'category',
                label: t('cashback.drawer.target.category'),
                disabled: !!rule && targetKind !== 'category',
                title: lock,
              },
              {
                value: 'counterparty',
                label: t('cashback.drawer.target.counterparty'),
                disabled: !!rule && targetKind !== 'counterparty',
                title: lock,
              },
            ]}
          />
          {rule ? <div className="t-small ov-hint">{lock}</div> : null}
        </div>
        {targetKind === 'category' ? (
          <CategorySelect
            label={t('cashback.drawer.field.category.label')}
            placeholder={t('cashback.drawer.field.category.placeholder')}
            value={categoryId}
            onChange={setCategoryId}
            categories={expense}
            kind="expense"
            onCreateRequested={(name) => setQuick({ kind: 'category', name })}
          />
        ) : (
          <CounterpartySelect
            label={t('cashback.drawer.field.counterparty.label')}
            placeholder={t('cashback.drawer.field.counterparty.placeholder')}
            value={counterpartyId}
            onChange={setCounterpartyId}
            counterparties={p.counterparties}
            onCreateRequested={(name) => setQuick({ kind: 'counterparty', name })}
          />
        )}
        <div>
          <TextField
            label={t('cashback.drawer.field.pct.label')}
            value={pct}
            onChange={setPct}
            inputRef={pctRef}
            error={pctError}
            placeholder="5"
            suffix="%"
            inputMode="decimal"
            name="cashback-pct"
          />
          <fieldset className="ov-chips ov-fieldset" aria-label={t('cashback.drawer.field.pct.chips.aria')}>
            {(p.quickPercents ?? CASHBACK_QUICK_PERCENTS).map((q) => (
              <Chip key={q} active={parseCashbackPct(pct) === q} onClick={() => setPct(String(q))}>
                {q}%
              </Chip>
            ))}
          </fieldset>
          <div className="t-small ov-hint">{t('cashback.drawer.field.pct.hint')}</div>
        </div>
        <div>
          <span className="ov-field-label">{t('cashback.drawer.field.period.label')}</span>
          <SegmentedControl
            value={periodKind}
            onChange={setPeriodKind}
            options={[
              { value: 'month', label: t('cashback.drawer.field.period.month') },
              { value: 'until', label: t('cashback.drawer.field.period.until') },
              { value: 'permanent', label: t('cashback.drawer.field.period.permanent') },
            ]}
          />
          {periodKind === 'month' ? (
            <div className="t-small ov-hint">
              {t('cashback.drawer.field.period.month-hint', {
                date: `${monthEnd.getDate()}.${String(monthEnd.getMonth() + 1).padStart(2, '0')}`,
              })}
            </div>
          ) : null}
          {periodKind === 'until' ? (
            <div style={{ marginTop: 8 }}>
              <DateInput value={until} onChange={setUntil} min={toIsoDate(now)} />
            </div>
          ) : null}
        </div>
        <div>
          <Switch
            checked={limitOn}
            onChange={setLimitOn}
            label={t('cashback.drawer.field.limit.label')}
            hint={t('cashback.drawer.field.limit.hint')}
          />
          {limitOn ? (
            <div style={{ marginTop: 8 }}>
              <TextField
                value={limit}
                onChange={setLimit}
                placeholder="3 000"
                suffix={currencySymbol(p.accounts.find((a) => a.id === accountId)?.currency ?? 'RUB')}
                inputMode="decimal"
                name="cashback-limit"
              />
            </div>
          ) : null}
        </div>
      </div>
      <QuickCreateCategoryDialog
        isOpen={quick?.kind === 'category'}
        initialName={quick?.name}
        kind="expense"
        existing={expense}
        onClose={() => setQuick(null)}
        onCreate={p.onQuickCreateCategory}
        onCreated={(c) => {
          setCategoryId(c.id);
          setQuick(null);
        }}
      />
      <QuickCreateCounterpartyDialog
        isOpen={quick?.kind === 'counterparty'}
        initialName={quick?.name}
        defaultKind={p.counterpartyKindSelectable ? 'supplier' : 'other'}
        showKindSegment={!!p.counterpartyKindSelectable}
        existing={p.counterparties}
        onClose={() => setQuick(null)}
        onCreate={p.onQuickCreateCounterparty}
        onCreated={(c) => {
          setCounterpartyId(c.id);
          setQuick(null);
        }}
      />
    </DrawerShell>
  );
}
