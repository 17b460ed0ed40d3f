// Date, date-and-time and month fields. Values are local calendar text (YYYY-MM-DD, YYYY-MM-DDTHH:MM,
// YYYY-MM); invalid typed text never reaches the owner, it only marks the field.
import './kit.css';
import {
  formatDateText,
  formatDateTimeText,
  parseIsoDate,
  parseIsoDateTime,
  parseTypedDate,
  parseTypedDateTime,
  reshapeDateTimeInput,
  toIsoDate,
} from '@base/dates';
import { MONTH_NAMES_RU, MONTH_SHORT_RU, WEEKDAY_SHORT_RU } from '@base/months';
import {
  type KeyboardEvent,
  type ReactNode,
  type Ref,
  useEffect,
  useId,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import { Icon } from './app-icons';
import { useTexts, useTranslate } from './i18n/react';
import { cx } from './layers';
import { LayerPortal, popoverPlacer, useAnchoredLayer } from './popover';

export const DATE_KEYS = {
  placeholder: 'picker.date.placeholder',
  dateTimePlaceholder: 'picker.date.dateTimePlaceholder',
  openCalendar: 'picker.date.openCalendar',
  datePopover: 'picker.date.datePopover',
  dateTimePopover: 'picker.date.dateTimePopover',
  monthPopover: 'picker.date.monthPopover',
  prevMonth: 'picker.date.prevMonth',
  nextMonth: 'picker.date.nextMonth',
  prevYear: 'picker.date.prevYear',
  nextYear: 'picker.date.nextYear',
  today: 'picker.date.today',
  now: 'picker.date.now',
  clear: 'picker.date.clear',
  done: 'picker.date.done',
  time: 'picker.date.time',
  hours: 'picker.date.hours',
  minutes: 'picker.date.minutes',
  monthPlaceholder: 'picker.date.monthPlaceholder',
  thisMonth: 'picker.date.thisMonth',
} as const;

export const TIME_PRESETS: readonly { label: string; time: string }[] = [
  { label: 'picker.date.preset.morning', time: '09:00' },
  { label: 'picker.date.preset.day', time: '13:00' },
  { label: 'picker.date.preset.evening', time: '19:30' },
];

const pad2 = (n: number) => String(n).padStart(2, '0');
const stopPress = (e: { stopPropagation: () => void }) => e.stopPropagation();

export interface CalendarProps {
  month: Date;
  onMonthChange: (month: Date) => void;
  selected?: string;
  min?: string;
  max?: string;
  onPick: (iso: string) => void;
  today?: Date;
}

/** A month grid of six weeks from Monday; days outside [min, max] cannot be clicked. */
export function CalendarMonth({
  month,
  onMonthChange,
  selected,
  min,
  max,
  onPick,
  today = new Date(),
}: CalendarProps) {
  const DATE_TEXTS = useTexts(DATE_KEYS);
  const y = month.getFullYear();
  const m = month.getMonth();
  const offset = (new Date(y, m, 1).getDay() + 6) % 7;
  const days = new Date(y, m + 1, 0).getDate();
  const todayIso = toIsoDate(today);
  const cells: ReactNode[] = [];
  for (let i = 0; i < 42; i++) {
    const day = i - offset + 1;
    if (day < 1 || day > days) {
      cells.push(<span key={i} className="date-cell is-blank" />);
      continue;
    }
    const iso = `${y}-${pad2(m + 1)}-${pad2(day)}`;
    const out = (!!min && iso < min) || (!!max && iso > max);
    const weekday = i % 7;
    cells.push(
      <button
        key={i}
        type="button"
        className={cx(
          'date-cell',
          iso === selected && 'is-selected',
          iso === todayIso && iso !== selected && 'is-today',
          weekday >= 5 && 'is-weekend',
          out && 'is-out',
        )}
        disabled={out}
        aria-pressed={iso === selected}
        aria-label={`${day} ${MONTH_NAMES_RU[m]} ${y}`}
        onClick={() => onPick(iso)}
      >
        {day}
      </button>,
    );
  }
  return (
    <div className="date-calendar">
      <div className="date-head">
        <button
          type="button"
          className="s-icon-btn"
          aria-label={DATE_TEXTS.prevMonth}
          onClick={() => onMonthChange(new Date(y, m - 1, 1))}
        >
          <Icon name="chevronL" size={16} />
        </button>
        <span className="date-head__title">
          {MONTH_NAMES_RU[m]} {y}
        </span>
        <button
          type="button"
          className="s-icon-btn"
          aria-label={DATE_TEXTS.nextMonth}
          onClick={() => onMonthChange(new Date(y, m + 1, 1))}
        >
          <Icon name="chevronL" size={16} style={{ transform: 'rotate(180deg)' }} />
        </button>
      </div>
      <div className="date-grid">
        {WEEKDAY_SHORT_RU.map((w, i) => (
          <span key={w} className={cx('date-weekday', i >= 5 && 'is-weekend')}>
            {w}
          </span>
        ))}
        {cells}
      </div>
    </div>
  );
}

const firstOfMonth = (d: Date) => new Date(d.getFullYear(), d.getMonth(), 1);

function FieldFrame({
  label,
  id,
  hint,
  error,
  invalid,
  className,
  children,
  boxRef,
}: {
  boxRef?: Ref<HTMLDivElement>;
  label?: ReactNode;
  id: string;
  hint?: ReactNode;
  error?: ReactNode | boolean;
  invalid?: boolean;
  className?: string;
  children: ReactNode;
}) {
  const errorText = typeof error === 'boolean' ? null : (error ?? null);
  return (
    <div className={cx('field field--md', className)}>
      {label !== undefined ? (
        <label className="t-label field__label" htmlFor={id}>
          {label}
        </label>
      ) : null}
      <div
        ref={boxRef}
        className={cx('field__box sa-focusable-within', (invalid || !!error) && 'is-invalid')}
      >
        {children}
      </div>
      {errorText !== null ? (
        <div className="field__note field__note--error" role="alert" aria-live="polite">
          {errorText}
        </div>
      ) : hint !== undefined ? (
        <div className="field__note">{hint}</div>
      ) : null}
    </div>
  );
}

// ---- DateInput ----

export interface DateInputProps {
  value: string;
  onChange: (iso: string) => void;
  label?: ReactNode;
  placeholder?: string;
  min?: string;
  max?: string;
  error?: ReactNode | boolean;
  hint?: ReactNode;
  disabled?: boolean;
  id?: string;
  className?: string;
}

export function DateInput({
  value,
  onChange,
  label,
  placeholder: placeholderText,
  min,
  max,
  error,
  hint,
  disabled,
  id,
  className,
}: DateInputProps) {
  const DATE_TEXTS = useTexts(DATE_KEYS);
  const placeholder = placeholderText ?? DATE_TEXTS.placeholder;
  const auto = useId().replace(/:/g, '');
  const inputId = id ?? `date-${auto}`;
  const [text, setText] = useState(() => formatDateText(value));
  const [invalid, setInvalid] = useState(false);
  const [open, setOpen] = useState(false);
  const [month, setMonth] = useState(() => firstOfMonth(parseIsoDate(value) ?? new Date()));
  const boxRef = useRef<HTMLInputElement | null>(null);
  const placer = useMemo(() => popoverPlacer({ width: 280, height: 380 }), []);
  const layer = useAnchoredLayer<HTMLDivElement>({ open, onClose: () => setOpen(false), place: placer });

  useEffect(() => {
    setText(formatDateText(value));
    setInvalid(false);
  }, [value]);
  useEffect(() => {
    if (open) setMonth(firstOfMonth(parseIsoDate(value) ?? new Date()));
  }, [open, value]);

  const allowed = (iso: string) => (!min || iso >= min) && (!max || iso <= max);
  const commit = (): boolean => {
    const raw = text.trim();
    if (raw === '') {
      setInvalid(false);
      if (value !== '') onChange('');
      return true;
    }
    const iso = parseTypedDate(raw);
    if (!iso || !allowed(iso)) {
      setInvalid(true);
      return false;
    }
    setInvalid(false);
    setText(formatDateText(iso));
    if (iso !== value) onChange(iso);
    return true;
  };
  const restore = () => {
    setText(formatDateText(value));
    setInvalid(false);
    setOpen(false);
  };
  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      if (commit()) setOpen(false);
    } else if (e.key === 'Escape') {
      const dirty = open || invalid || text !== formatDateText(value);
      if (dirty) {
        e.preventDefault();
        e.stopPropagation();
        restore();
      }
    } else if (e.altKey && e.key === 'ArrowDown') {
      e.preventDefault();
      setOpen(true);
    }
  };
  const today = new Date();
  const todayIso = toIsoDate(today);
  return (
    <FieldFrame
      boxRef={layer.anchorRef}
      label={label}
      id={inputId}
      hint={hint}
      error={error}
      invalid={invalid}
      className={cx('date-field', className)}
    >
      <input
        ref={boxRef}
        id={inputId}
        className="field__input t-num"
        value={text}
        placeholder={placeholder}
        disabled={disabled}
        inputMode="numeric"
        autoComplete="off"
        aria-invalid={invalid || !!error || undefined}
        onChange={(e) => setText(e.target.value)}
        onBlur={() => commit()}
        onKeyDown={onKey}
      />
      <button
        type="button"
        tabIndex={-1}
        className="date-field__btn"
        aria-label={DATE_TEXTS.openCalendar}
        aria-expanded={open}
        disabled={disabled}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="calendar" size={16} />
      </button>
      {open ? (
        <LayerPortal
          layer={layer}
          role="dialog"
          aria-label={typeof label === 'string' ? label : DATE_TEXTS.datePopover}
          className="date-popover"
          onMouseDown={stopPress}
        >
          <CalendarMonth
            month={month}
            onMonthChange={setMonth}
            selected={value}
            min={min}
            max={max}
            today={today}
            onPick={(iso) => {
              setOpen(false);
              setInvalid(false);
              setText(formatDateText(iso));
              if (iso !== value) onChange(iso);
              boxRef.current?.focus();
            }}
          />
          <div className="date-foot">
            <button
              type="button"
              className="date-foot__btn"
              disabled={!allowed(todayIso)}
              onClick={() => {
                setMonth(firstOfMonth(today));
                setInvalid(false);
                setText(formatDateText(todayIso));
                if (todayIso !== value) onChange(todayIso);
              }}
            >
              {DATE_TEXTS.today}
            </button>
          </div>
        </LayerPortal>
      ) : null}
    </FieldFrame>
  );
}

// ---- DateTimePicker ----

export interface DateTimePickerHandle {
  /** Takes over typed text; true when it was valid or empty. */
  commit(): boolean;
}

export interface DateTimePickerProps {
  value: string;
  onChange: (value: string) => void;
  label?: ReactNode;
  id?: string;
  disabled?: boolean;
  className?: string;
  minuteStep?: number;
  ref?: Ref<DateTimePickerHandle>;
}

/** The minute rounded to the step; 60 wraps to 00 of the same hour. */
export const roundMinute = (minute: number, step: number) => (Math.round(minute / step) * step) % 60;

export function DateTimePicker({
  value,
  onChange,
  label,
  id,
  disabled,
  className,
  minuteStep = 5,
  ref,
}: DateTimePickerProps) {
  const t = useTranslate();
  const DATE_TEXTS = useTexts(DATE_KEYS);
  const auto = useId().replace(/:/g, '');
  const inputId = id ?? `datetime-${auto}`;
  const [text, setText] = useState(() => formatDateTimeText(value));
  const [invalid, setInvalid] = useState(false);
  const [open, setOpen] = useState(false);
  const current = parseIsoDateTime(value);
  const [month, setMonth] = useState(() => firstOfMonth(current ?? new Date()));
  const inputRef = useRef<HTMLInputElement | null>(null);
  const placer = useMemo(() => popoverPlacer({ width: 480, height: 420 }), []);
  const layer = useAnchoredLayer<HTMLDivElement>({ open, onClose: () => setOpen(false), place: placer });
  const step = Math.max(1, Math.min(30, Math.trunc(minuteStep)));

  useEffect(() => {
    setText(formatDateTimeText(value));
    setInvalid(false);
  }, [value]);
  // biome-ignore lint/correctness/useExhaustiveDependencies: the calendar opens on the value's month
  useEffect(() => {
    if (open) setMonth(firstOfMonth(parseIsoDateTime(value) ?? new Date()));
  }, [open]);

  const emit = (next: string) => {
    setInvalid(false);
    setText(formatDateTimeText(next));
    if (next !== value) onChange(next);
  };
  const commit = (): boolean => {
    const raw = text.trim();
    if (raw === '') {
      setInvalid(false);
      if (value !== '') onChange('');
      return true;
    }
    const v = parseTypedDateTime(raw);
    if (!v) {
      setInvalid(true);
      return false;
    }
    emit(v);
    return true;
  };
  useImperativeHandle(ref, () => ({ commit }));

  const datePart = value.slice(0, 10);
  const hh = current ? current.getHours() : null;
  const mm = current ? roundMinute(current.getMinutes(), step) : null;
  const withTime = (date: string, h: number, m: number) => `${date}T${pad2(h)}:${pad2(m)}`;
  const dateOrToday = () => (current ? datePart : toIsoDate(new Date()));

  const hours = Array.from({ length: 24 }, (_, i) => i);
  const minutes = Array.from({ length: Math.ceil(60 / step) }, (_, i) => i * step).filter((m) => m < 60);
  return (
    <FieldFrame
      boxRef={layer.anchorRef}
      label={label}
      id={inputId}
      invalid={invalid}
      className={cx('datetime-field', className)}
    >
      <input
        ref={inputRef}
        id={inputId}
        className="field__input t-num"
        value={text}
        placeholder={DATE_TEXTS.dateTimePlaceholder}
        maxLength={16}
        disabled={disabled}
        inputMode="numeric"
        autoComplete="off"
        aria-invalid={invalid || undefined}
        onChange={(e) => setText(reshapeDateTimeInput(e.target.value))}
        onBlur={() => commit()}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            if (commit()) setOpen(false);
          } else if (e.key === 'Escape' && (open || invalid || text !== formatDateTimeText(value))) {
            e.preventDefault();
            e.stopPropagation();
            setText(formatDateTimeText(value));
            setInvalid(false);
            setOpen(false);
          } else if (e.altKey && e.key === 'ArrowDown') {
            e.preventDefault();
            setOpen(true);
          }
        }}
      />
      <button
        type="button"
        tabIndex={-1}
        className="date-field__btn"
        aria-label={DATE_TEXTS.openCalendar}
        aria-expanded={open}
        disabled={disabled}
        onMouseDown={(e) => e.preventDefault()}
        onClick={() => setOpen((o) => !o)}
      >
        <Icon name="calendarClock" size={16} />
      </button>
      {open ? (
        <LayerPortal
          layer={layer}
          role="dialog"
          aria-label={typeof label === 'string' ? label : DATE_TEXTS.dateTimePopover}
          className="datetime-popover"
          onMouseDown={stopPress}
        >
          <div className="datetime-body">
            <CalendarMonth
              month={month}
              onMonthChange={setMonth}
              selected={current ? datePart : undefined}
              onPick={(iso) => emit(withTime(iso, hh ?? 12, current ? current.getMinutes() : 0))}
            />
            <div className="datetime-time">
              <div className="t-label">{DATE_TEXTS.time}</div>
              <div className="datetime-wheels">
                <Wheel
                  label={DATE_TEXTS.hours}
                  items={hours}
                  chosen={hh}
                  onPick={(h) => emit(withTime(dateOrToday(), h, mm ?? 0))}
                />
                <Wheel
                  label={DATE_TEXTS.minutes}
                  items={minutes}
                  chosen={mm}
                  onPick={(m) => emit(withTime(dateOrToday(), hh ?? 12, m))}
                />
              </div>
              <div className="datetime-presets">
                {TIME_PRESETS.map((p) => (
                  <button
                    key={p.time}
                    type="button"
                    className="date-foot__btn"
                    onClick={() => emit(`${dateOrToday()}T${p.time}`)}
                  >
                    {t(p.label)} · {p.time}
                  </button>
                ))}
              </div>
            </div>
          </div>
          <div className="date-foot">
            <button
              type="button"
              className="date-foot__btn"
              onClick={() => {
                const n = new Date();
                setMonth(firstOfMonth(n));
                emit(withTime(toIsoDate(n), n.getHours(), roundMinute(n.getMinutes(), step)));
              }}
            >
              {DATE_TEXTS.now}
            </button>
            <button type="button" className="date-foot__btn" onClick={() => emit('')}>
              {DATE_TEXTS.clear}
            </button>
            <span className="date-foot__spacer" />
            <button
              type="button"
              className="date-foot__btn date-foot__btn--primary"
              onClick={() => setOpen(false)}
            >
              {DATE_TEXTS.done}
            </button>
          </div>
        </LayerPortal>
      ) : null}
    </FieldFrame>
  );
}

function Wheel({
  label,
  items,
  chosen,
  onPick,
}: {
  label: string;
  items: readonly number[];
  chosen: number | null;
  onPick: (v: number) => void;
}) {
  const list = useRef<HTMLDivElement | null>(null);
  // The chosen entry scrolls to the wheel's middle.
  // biome-ignore lint/correctness/useExhaustiveDependencies: scrolls again whenever the chosen entry changes
  useLayoutEffect(() => {
    const el = list.current;
    const item = el?.querySelector<HTMLElement>('[aria-selected="true"]');
    if (el && item) el.scrollTop = item.offsetTop - el.clientHeight / 2 + item.offsetHeight / 2;
  }, [chosen]);
  return (
    <div ref={list} className="datetime-wheel" role="listbox" aria-label={label}>
      {items.map((v) => (
        <div
          key={v}
          role="option"
          tabIndex={-1}
          aria-selected={v === chosen}
          className={cx('datetime-wheel__item t-num', v === chosen && 'is-selected')}
          onClick={() => onPick(v)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' || e.key === ' ') onPick(v);
          }}
        >
          {pad2(v)}
        </div>
      ))}
    </div>
  );
}

// ---- MonthPicker ----

const MONTH_VALUE = /^(\d{4})-(0[1-9]|1[0-2])$/;
export function parseMonthValue(v: string | null | undefined): { year: number; month: number } | null {
  const m = MONTH_VALUE.exec(v ?? '');
  return m ? { year: Number(m[1]), month: Number(m[2]) - 1 } : null;
}

export interface MonthPickerProps {
  value: string;
  onChange: (value: string) => void;
  label?: ReactNode;
  placeholder?: string;
  error?: ReactNode | boolean;
  hint?: ReactNode;
  disabled?: boolean;
  id?: string;
  className?: string;
}

export function MonthPicker({
  value,
  onChange,
  label,
  placeholder: placeholderText,
  error,
  hint,
  disabled,
  id,
  className,
}: MonthPickerProps) {
  const DATE_TEXTS = useTexts(DATE_KEYS);
  const placeholder = placeholderText ?? DATE_TEXTS.monthPlaceholder;
  const auto = useId().replace(/:/g, '');
  const triggerId = id ?? `month-${auto}`;
  const parsed = parseMonthValue(value);
  const [open, setOpen] = useState(false);
  const now = new Date();
  const [year, setYear] = useState(parsed?.year ?? now.getFullYear());
  const placer = useMemo(() => popoverPlacer({ width: 280, height: 300 }), []);
  const layer = useAnchoredLayer<HTMLButtonElement>({ open, onClose: () => setOpen(false), place: placer });
  // biome-ignore lint/correctness/useExhaustiveDependencies: the grid opens on the value's year
  useEffect(() => {
    if (open) setYear(parsed?.year ?? new Date().getFullYear());
  }, [open]);
  const set = (v: string) => {
    setOpen(false);
    layer.anchorRef.current?.focus();
    if (v !== value) onChange(v);
  };
  const errorText = typeof error === 'boolean' ? null : (error ?? null);
  return (
    <div className={cx('field field--md month-field', className)}>
      {label !== undefined ? (
        <label className="t-label field__label" htmlFor={triggerId}>
          {label}
        </label>
      ) : null}
      <button
        ref={layer.anchorRef}
        id={triggerId}
        type="button"
        disabled={disabled}
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-invalid={error ? true : undefined}
        className={cx('select-trigger select-trigger--md', !!error && 'is-invalid', open && 'is-open')}
        onClick={() => setOpen((o) => !o)}
        onKeyDown={(e) => {
          if (e.altKey && e.key === 'ArrowDown') {
            e.preventDefault();
            setOpen(true);
          }
        }}
      >
        <Icon name="calendar" size={16} className="select-trigger__icon" />
        <span className={cx('select-trigger__label', !parsed && 'is-placeholder')}>
          {parsed ? `${MONTH_NAMES_RU[parsed.month]} ${parsed.year}` : placeholder}
        </span>
        <Icon name="chevronD" size={16} className="select-trigger__caret" />
      </button>
      {errorText !== null ? (
        <div className="field__note field__note--error" role="alert" aria-live="polite">
          {errorText}
        </div>
      ) : hint !== undefined ? (
        <div className="field__note">{hint}</div>
      ) : null}
      {open ? (
        <LayerPortal
          layer={layer}
          role="dialog"
          aria-label={typeof label === 'string' ? label : DATE_TEXTS.monthPopover}
          className="month-popover"
          onMouseDown={stopPress}
        >
          <div className="date-head">
            <button
              type="button"
              className="s-icon-btn"
              aria-label={DATE_TEXTS.prevYear}
              onClick={() => setYear((y) => y - 1)}
            >
              <Icon name="chevronL" size={16} />
            </button>
            <span className="date-head__title t-num">{year}</span>
            <button
              type="button"
              className="s-icon-btn"
              aria-label={DATE_TEXTS.nextYear}
              onClick={() => setYear((y) => y + 1)}
            >
              <Icon name="chevronL" size={16} style={{ transform: 'rotate(180deg)' }} />
            </button>
          </div>
          <div className="month-grid">
            {MONTH_SHORT_RU.map((name, i) => {
              const v = `${year}-${pad2(i + 1)}`;
              const chosen = parsed?.year === year && parsed.month === i;
              const current = now.getFullYear() === year && now.getMonth() === i;
              return (
                <button
                  key={name}
                  type="button"
                  aria-pressed={chosen}
                  aria-label={`${MONTH_NAMES_RU[i]} ${year}`}
                  className={cx('month-cell', chosen && 'is-selected', current && !chosen && 'is-today')}
                  onClick={() => set(v)}
                >
                  {name}
                </button>
              );
            })}
          </div>
          <div className="date-foot">
            <button
              type="button"
              className="date-foot__btn"
              onClick={() => {
                if (value !== '') set('');
                else setOpen(false);
              }}
            >
              {DATE_TEXTS.clear}
            </button>
            <span className="date-foot__spacer" />
            <button
              type="button"
              className="date-foot__btn date-foot__btn--primary"
              onClick={() => set(`${now.getFullYear()}-${pad2(now.getMonth() + 1)}`)}
            >
              {DATE_TEXTS.thisMonth}
            </button>
          </div>
        </LayerPortal>
      ) : null}
    </div>
  );
}
