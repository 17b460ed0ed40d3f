// The rate between a transfer's two currencies: typed as a rate or as the amount that arrives,
// either way round, with the sum it makes spelled out beneath.
import type { RateBasis } from '@data/money';
import { cx, SegmentedControl, TextField, useTranslate } from '@ui/index';
import {
  cleanRateInput,
  commaAmount,
  type DrawerForm,
  effectiveRate,
  formatRate,
  fxSymbol,
  readDecimal,
} from '../model';

const ruNumber = (v: number) =>
  new Intl.NumberFormat('ru-RU', { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(v);

export function FxRateConverter({
  form,
  set,
  srcCur,
  dstCur,
  sourceMinor,
  error,
  onBasis,
}: {
  form: DrawerForm;
  set: (p: Partial<DrawerForm>) => void;
  srcCur: string;
  dstCur: string;
  sourceMinor: number;
  error?: string;
  onBasis: (b: RateBasis) => void;
}) {
  const t = useTranslate();
  const rate = effectiveRate(form, sourceMinor);
  const rateShown =
    form.lastEdit === 'target' && rate !== null
      ? formatRate(form.basis === 'per-src' ? rate : 1 / rate)
      : form.rateText;
  const targetShown =
    form.lastEdit === 'rate' && rate !== null && sourceMinor > 0
      ? ruNumber((sourceMinor / 100) * rate)
      : form.targetText;
  const srcSym = fxSymbol(srcCur);
  const dstSym = fxSymbol(dstCur);
  const unit = (code: string, sym: string) => {
    const k = `tx-drawer.fx.cur.${code}`;
    const v = t(k);
    return v === k ? `1 ${sym}` : v;
  };
  const basisRate = rate === null ? null : form.basis === 'per-src' ? rate : 1 / rate;
  const rateTail =
    basisRate !== null
      ? `${t('tx-drawer.fx.result.atRate')} ${formatRate(basisRate)} ${form.basis === 'per-src' ? dstSym : srcSym} ${t('tx-drawer.fx.result.per')} ${form.basis === 'per-src' ? unit(srcCur, srcSym) : unit(dstCur, dstSym)}`
      : null;
  const note = error
    ? error
    : rateTail && sourceMinor > 0
      ? `${ruNumber(sourceMinor / 100)} ${srcSym} ${t('tx-drawer.fx.result.become')} ${ruNumber((sourceMinor / 100) * (rate as number))} ${dstSym} · ${rateTail}`
      : (rateTail ?? t('tx-drawer.fx.result.empty'));
  return (
    <div className="tx-fx" data-testid="fx-block">
      <div className="tx-fx__head">
        <span className="t-label">{t('tx-drawer.fx.label')}</span>
        <span className="t-small">{t('tx-drawer.fx.dir.caption')}</span>
        <SegmentedControl<RateBasis>
          size="sm"
          aria-label={t('tx-drawer.fx.dir.aria')}
          value={form.basis}
          onChange={onBasis}
          options={[
            { value: 'per-src', label: t('tx-drawer.fx.dir.option', { sym: srcSym }) },
            { value: 'per-dst', label: t('tx-drawer.fx.dir.option', { sym: dstSym }) },
          ]}
        />
      </div>
      <div className="tx-fx__inputs">
        <TextField
          size="sm"
          label={t('tx-drawer.fx.source')}
          value={form.amount}
          onChange={(v) => set({ amount: v })}
          aria-label={t('tx-drawer.fx.aria.source')}
        />
        <TextField
          size="sm"
          label={t('tx-drawer.fx.rate')}
          placeholder={t('tx-drawer.fx.placeholder')}
          value={rateShown}
          aria-label={t('tx-drawer.fx.aria.rate', { src: srcCur, dst: dstCur })}
          name="fx-rate"
          onChange={(v) => set({ rateText: cleanRateInput(v), lastEdit: 'rate' })}
        />
        <TextField
          size="sm"
          label={t('tx-drawer.fx.target')}
          placeholder={t('tx-drawer.fx.placeholder')}
          value={targetShown}
          aria-label={t('tx-drawer.fx.aria.target')}
          name="fx-target"
          onChange={(v) => set({ targetText: cleanRateInput(v), lastEdit: 'target' })}
          onBlur={() => {
            const v = readDecimal(form.targetText);
            if (form.lastEdit === 'target' && v !== null && v > 0)
              set({ targetText: commaAmount(Math.round(v * 100)) });
          }}
        />
      </div>
      <div className={cx('t-small', error && 'tx-fx__error')}>{note}</div>
    </div>
  );
}
