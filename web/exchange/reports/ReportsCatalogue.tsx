// The reports screen of a business book: the catalogue in its three groups, or on a narrow
// window the management reports as a short list.

import { MONTH_NAMES_RU } from '@base/months';
import {
  Alert,
  Button,
  Card,
  Icon,
  ScreenHeader,
  SegmentedControl,
  useIsMobile,
  useNamespace,
  useTexts,
  useTranslate,
} from '@ui/index';
import { cx } from '@ui/layers';
import type { KeyboardEvent } from 'react';
import { REPORT_CATALOG, type ReportCatalogEntry, type ReportFormat, type ReportGroup } from './catalog';
import './reports.css';

export const CATALOGUE_KEYS = {
  title: 'business.reports.title',
  subtitle: 'business.reports.subtitle',
  contains: 'business.reports.contains',
  notApplicable: 'business.reports.notApplicable',
  noRegimeTitle: 'business.reports.noRegimeTitle',
  noRegimeText: 'business.reports.noRegimeText',
  setRegime: 'business.reports.setRegime',
  mobileCaption: 'business.reports.mobileCaption',
  mobileNote: 'business.reports.mobileNote',
  period: 'business.reports.period',
  format: 'business.reports.format',
} as const;

const GROUPS: { id: ReportGroup; title: string; description: string }[] = [
  {
    id: 'compliance',
    title: 'Для налоговой и бухгалтера',
    description: 'Регламентированные формы и реестры для предъявления по запросу или передачи бухгалтеру',
  },
  {
    id: 'management',
    title: 'Для управленческого учёта',
    description: 'Понимание бизнеса для владельца и собственника',
  },
  { id: 'documents', title: 'Документы', description: 'Для передачи партнёрам и проверок' },
];

export type CataloguePeriod = 'this-month' | 'quarter' | 'year';

const PERIODS: { value: CataloguePeriod; label: string }[] = [
  { value: 'this-month', label: 'Месяц' },
  { value: 'quarter', label: 'Квартал' },
  { value: 'year', label: 'Год' },
];

export function periodLabel(period: CataloguePeriod, nowMs: number): string {
  const d = new Date(nowMs);
  if (period === 'this-month')
    return `${(MONTH_NAMES_RU[d.getMonth()] ?? '').toLowerCase()} · ${d.getFullYear()}`;
  if (period === 'quarter') return `${Math.floor(d.getMonth() / 3) + 1} квартал · ${d.getFullYear()}`;
  return `${d.getFullYear()} год`;
}

export interface ReportsCatalogueProps {
  book: { taxRegime: string | null };
  periodState: { period: CataloguePeriod };
  onPeriodChange: (period: CataloguePeriod) => void;
  format: ReportFormat;
  onFormatChange: (format: ReportFormat) => void;
  onOpenCard: (reportId: string) => void;
  onOpenPassport: () => void;
  nowMs: number;
}

function ReportCard({
  entry,
  disabled,
  onOpen,
}: {
  entry: ReportCatalogEntry;
  disabled: boolean;
  onOpen: (id: string) => void;
}) {
  const t = useTranslate();
  const CATALOGUE_TEXTS = useTexts(CATALOGUE_KEYS);
  const entryText = (id: string, part: string) => t(`business.reports.entry.${id}.${part}`);
  const open = disabled ? undefined : () => onOpen(entry.id);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (disabled) return;
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      onOpen(entry.id);
    }
  };
  return (
    <Card
      className={cx('rpt-card', disabled && 'is-disabled')}
      onClick={open}
      onKeyDown={onKeyDown}
      role={disabled ? undefined : 'button'}
      tabIndex={disabled ? undefined : 0}
      aria-label={
        disabled ? undefined : t('business.reports.openCard', { title: entryText(entry.id, 'title') })
      }
    >
      <div className="rpt-card__head">
        <span className="rpt-card__icon">
          <Icon name={entry.icon} size={20} />
        </span>
        <div>
          <div className="t-h4">{entryText(entry.id, 'title')}</div>
          <p className="t-small rpt-muted rpt-card__desc">{entryText(entry.id, 'description')}</p>
        </div>
      </div>
      {disabled ? (
        <p className="t-small rpt-muted">{CATALOGUE_TEXTS.notApplicable}</p>
      ) : (
        <div className="rpt-card__bullets">
          <div className="t-label rpt-muted">{CATALOGUE_TEXTS.contains}</div>
          <ul>
            {entry.bullets.map((b, i) => (
              <li key={b} className="t-small">
                {entryText(entry.id, `bullet.${i}`)}
              </li>
            ))}
          </ul>
        </div>
      )}
    </Card>
  );
}

export function ReportsCatalogue(props: ReportsCatalogueProps) {
  useNamespace('summary');
  const t = useTranslate();
  const CATALOGUE_TEXTS = useTexts(CATALOGUE_KEYS);
  const entryText = (id: string, part: string) => t(`business.reports.entry.${id}.${part}`);
  const { book, periodState, onPeriodChange, format, onFormatChange, onOpenCard, onOpenPassport, nowMs } =
    props;
  const mobile = useIsMobile();
  const periodControl = (
    <SegmentedControl<CataloguePeriod>
      aria-label={CATALOGUE_TEXTS.period}
      size="sm"
      value={periodState.period}
      onChange={onPeriodChange}
      options={PERIODS.map((p) => ({ ...p, label: t(`business.reports.period.${p.value}`) }))}
    />
  );

  if (mobile) {
    return (
      <section className="rpt-screen rpt-screen--narrow" data-testid="reports-catalogue">
        <ScreenHeader title={CATALOGUE_TEXTS.title} />
        {periodControl}
        <div className="t-small rpt-muted">{periodLabel(periodState.period, nowMs)}</div>
        <div className="t-label rpt-muted">{CATALOGUE_TEXTS.mobileCaption}</div>
        <div className="rpt-list">
          {REPORT_CATALOG.filter((e) => e.group === 'management').map((e) => (
            <button key={e.id} type="button" className="rpt-list__row" onClick={() => onOpenCard(e.id)}>
              <span className="rpt-card__icon">
                <Icon name={e.icon} size={18} />
              </span>
              <span className="rpt-list__text">
                <span className="t-body">{entryText(e.id, 'title')}</span>
                <span className="t-small rpt-muted">{entryText(e.id, 'description')}</span>
              </span>
            </button>
          ))}
        </div>
        <p className="t-small rpt-muted">{CATALOGUE_TEXTS.mobileNote}</p>
      </section>
    );
  }

  const regime = book.taxRegime;
  return (
    <section className="rpt-screen" data-testid="reports-catalogue">
      <ScreenHeader
        title={CATALOGUE_TEXTS.title}
        subtitle={CATALOGUE_TEXTS.subtitle}
        actions={
          <>
            <SegmentedControl<ReportFormat>
              aria-label={CATALOGUE_TEXTS.format}
              size="sm"
              value={format}
              onChange={onFormatChange}
              options={[
                {
                  value: 'xlsx',
                  label: (
                    <span className="rpt-inline">
                      <Icon name="fileSpreadsheet" size={14} /> XLSX
                    </span>
                  ),
                },
                {
                  value: 'csv',
                  label: (
                    <span className="rpt-inline">
                      <Icon name="fileText" size={14} /> CSV
                    </span>
                  ),
                },
              ]}
            />
            {periodControl}
          </>
        }
      />
      {GROUPS.map((g) => {
        const entries = REPORT_CATALOG.filter((e) => e.group === g.id);
        let body: React.ReactNode;
        if (g.id === 'compliance' && !regime) {
          body = (
            <Alert
              tone="warn"
              title={CATALOGUE_TEXTS.noRegimeTitle}
              actions={
                <Button size="sm" variant="secondary" onClick={onOpenPassport}>
                  {CATALOGUE_TEXTS.setRegime}
                </Button>
              }
            >
              {CATALOGUE_TEXTS.noRegimeText}
            </Alert>
          );
        } else if (g.id === 'compliance') {
          const applicable = entries.filter((e) => e.regimes?.includes(regime ?? ''));
          const shown = applicable.length > 0 ? applicable : entries;
          body = (
            <div className="rpt-grid">
              {shown.map((e) => (
                <ReportCard key={e.id} entry={e} disabled={applicable.length === 0} onOpen={onOpenCard} />
              ))}
            </div>
          );
        } else {
          body = (
            <div className="rpt-grid">
              {entries.map((e) => (
                <ReportCard key={e.id} entry={e} disabled={false} onOpen={onOpenCard} />
              ))}
            </div>
          );
        }
        return (
          <section key={g.id} className="rpt-group">
            <div className="rpt-group__head">
              <h2 className="t-h3">{t(`business.reports.group.${g.id}.title`)}</h2>
              <p className="t-small rpt-muted">{t(`business.reports.group.${g.id}.description`)}</p>
            </div>
            {body}
          </section>
        );
      })}
    </section>
  );
}
