// The "diary" tab: the header with the view toggle, the search box and the new-operation button,
// over the operations table or calendar.
import './operations.css';
import { dayMonthLabel, parseIsoDate } from '@base/dates';
import {
  Button,
  Icon,
  ScreenHeader,
  SearchInput,
  SegmentedControl,
  useDebouncedValue,
  useIsMobile,
  useNamespace,
  useTranslate,
} from '@ui/index';
import { type ReactNode, useEffect, useState } from 'react';
import { type OperationsViewMode, readViewMode, writeViewMode } from './model';
import { type OperationsDataProps, OperationsTable } from './OperationsTable';

export const SCREEN_TEXTS = {
  newButton: 'common.action.operation',
} as const;

export interface OperationsScreenProps extends OperationsDataProps {
  onNew: () => void;
  /** The list and its count are still read ('loading'), or could not be ('failed'). */
  listStatus?: 'loading' | 'failed';
  topRightSlot?: ReactNode;
  now?: number;
}

export function periodLabel(
  t: (k: string, v?: Record<string, unknown>) => string,
  period: string,
  from: string,
  to: string,
) {
  if (period === 'custom') {
    const a = parseIsoDate(from);
    const b = parseIsoDate(to);
    if (a && b && a.getTime() <= b.getTime())
      return a.getTime() === b.getTime() ? dayMonthLabel(a) : `${dayMonthLabel(a)} – ${dayMonthLabel(b)}`;
  }
  return t(`operations.period.${period}`);
}

export function OperationsScreen(props: OperationsScreenProps) {
  useNamespace('operations');
  const t = useTranslate();
  const mobile = useIsMobile();
  const { book, filter, onFilterChange, onNew, topRightSlot, onImport, onExport } = props;
  const kind = book.kind === 'business' ? 'business' : 'personal';
  const [mode, setMode] = useState<OperationsViewMode>(() => readViewMode(kind));
  useEffect(() => setMode(readViewMode(kind)), [kind]);
  const choose = (m: OperationsViewMode) => {
    writeViewMode(kind, m);
    setMode(m);
  };
  const [search, setSearch] = useDebouncedValue(filter.search, (text) =>
    onFilterChange({ ...filter, search: text }),
  );
  const count = props.total ?? props.transactions.length;
  const subtitle = t('operations.subtitle', {
    count,
    book: book.name,
    period: periodLabel(t, filter.period, filter.customFrom, filter.customTo),
  });

  return (
    <section className="ops-screen" data-testid="operations-screen">
      <ScreenHeader
        title={t('nav.operations')}
        subtitle={
          mobile ? null : props.listStatus ? (
            <p className="t-small ops-header__subtitle" data-testid="ops-subtitle">
              <span
                className={`ops-skel is-text${props.listStatus === 'loading' ? ' sa-skel' : ''}`}
                aria-hidden="true"
              />
            </p>
          ) : (
            <p className="t-small ops-header__subtitle" data-testid="ops-subtitle">
              {subtitle}
            </p>
          )
        }
        actions={
          <>
            <SegmentedControl<OperationsViewMode>
              size="sm"
              aria-label={t('operations.viewMode.label')}
              value={mode}
              onChange={choose}
              options={[
                { value: 'list', label: t('operations.viewMode.list') },
                { value: 'calendar', label: t('operations.viewMode.calendar') },
              ]}
            />
            {mobile ? (
              <>
                {onImport ? (
                  <button
                    type="button"
                    className="s-icon-btn"
                    aria-label={t('operations.io.import')}
                    onClick={onImport}
                  >
                    <Icon name="download" size={18} />
                  </button>
                ) : null}
                {onExport ? (
                  <button
                    type="button"
                    className="s-icon-btn"
                    aria-label={t('operations.io.export')}
                    onClick={onExport}
                  >
                    <Icon name="upload" size={18} />
                  </button>
                ) : null}
              </>
            ) : (
              <SearchInput
                size="sm"
                className="ops-search"
                value={search}
                onChange={setSearch}
                placeholder={t('operations.search.placeholder')}
                ariaLabel={t('operations.search.placeholder')}
                hotkeySearchTarget
              />
            )}
            <Button
              icon="plus"
              size="sm"
              title={t('hotkey.newTransaction.title')}
              onClick={onNew}
              data-testid="ops-new"
            >
              {t(SCREEN_TEXTS.newButton)}
            </Button>
            {topRightSlot}
          </>
        }
      />
      {props.listStatus ? (
        <ListLoading failed={props.listStatus === 'failed'} text={t(`shell.figures.${props.listStatus}`)} />
      ) : (
        <OperationsTable {...props} viewMode={mode} />
      )}
    </section>
  );
}

/** The table's place while its rows are read: rows of shimmer, never "no operations". */
function ListLoading({ failed, text }: { failed: boolean; text: string }) {
  return (
    <div
      className="ops-loading"
      data-testid="ops-loading"
      data-figures={failed ? 'failed' : 'loading'}
      {...(failed ? { role: 'alert' } : { role: 'status', 'aria-label': text })}
    >
      {failed ? (
        <p className="t-body ops-loading__failed">{text}</p>
      ) : (
        Array.from({ length: 8 }, (_, i) => (
          // biome-ignore lint/suspicious/noArrayIndexKey: placeholder rows have no identity
          <span key={i} className="ops-skel sa-skel" aria-hidden="true" />
        ))
      )}
    </div>
  );
}
