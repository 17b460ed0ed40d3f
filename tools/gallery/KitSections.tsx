// The gallery's kit sections: every control, picker, dialog, drawer and chart with sample data.
import {
  AccountSelect,
  Alert,
  AmountField,
  APP_ICON_PATHS,
  type AppIconName,
  Avatar,
  Badge,
  Button,
  ButtonSpinner,
  buildDonutSegments,
  buildMonthBuckets,
  buildPeriodOptions,
  Card,
  CategoryIconPicker,
  CategorySelect,
  Checkbox,
  Chip,
  ChipSelect,
  ColorPicker,
  ConfirmDeleteButton,
  CounterpartyRequisitesForm,
  CounterpartySelect,
  DateInput,
  DateTimePicker,
  DonutChart,
  DrawerShell,
  formatCompactMinor,
  formatMoney,
  Icon,
  IncomeExpenseBars,
  LoadingDots,
  LoadingScreen,
  Logo,
  Modal,
  MonthPicker,
  NumberStepper,
  PeriodSelect,
  type PickerCounterparty,
  QuickCreateCategoryDialog,
  QuickCreateCounterpartyDialog,
  Radio,
  type RequisitesValue,
  SearchInput,
  SegmentedControl,
  Select,
  Sparkline,
  Spinner,
  Switch,
  segmentColor,
  TextField,
  Tooltip,
  TopNBar,
  useBusyAction,
  useToast,
} from '@ui/index';
import { type ReactNode, useMemo, useState } from 'react';

export const SAMPLE_ACCOUNTS = [
  { id: 'a1', name: 'Кошелёк', kind: 'cash', currency: 'RUB', sort_order: 0 },
  { id: 'a2', name: 'Тинькофф Black', kind: 'card', currency: 'RUB', sort_order: 0 },
  { id: 'a3', name: 'Альфа-Банк', kind: 'card', currency: 'RUB', sort_order: 1, color: 'wine' },
  { id: 'a4', name: 'Валютный', kind: 'bank', currency: 'USD', sort_order: 0 },
  { id: 'a5', name: 'Подушка', kind: 'savings', currency: 'RUB', sort_order: 0 },
  { id: 'a6', name: 'Старая карта', kind: 'card', currency: 'RUB', archived_at: 1 },
];
export const SAMPLE_CATEGORIES = [
  { id: 'food', name: 'Еда', kind: 'expense', icon: 'groceries', color: 'olive' },
  { id: 'cafe', name: 'Кафе', kind: 'expense', parent_id: 'food', icon: 'coffee' },
  { id: 'shop', name: 'Продукты', kind: 'expense', parent_id: 'food', icon: 'cart' },
  { id: 'home', name: 'Дом', kind: 'expense', icon: 'home', color: 'amber' },
  { id: 'rent', name: 'Аренда', kind: 'expense', parent_id: 'home', icon: 'rent' },
  { id: 'util', name: 'Коммуналка', kind: 'expense', parent_id: 'home', icon: 'bulb' },
  { id: 'car', name: 'Транспорт', kind: 'expense', icon: 'car', color: 'denim' },
  { id: 'fun', name: 'Развлечения', kind: 'expense', icon: 'ticket', color: 'plum' },
  { id: 'salary', name: 'Зарплата', kind: 'income', icon: 'wallet', color: 'moss' },
  { id: 'corr', name: 'Корректировка', kind: 'system' },
];
export const SAMPLE_COUNTERPARTIES: (PickerCounterparty & { kind?: string })[] = [
  { id: 'c1', name: 'ООО «Ромашка»', inn: '7707083893', is_favorite: true, color: 'sky' },
  { id: 'c2', name: 'ИП Петров', note: 'дизайн сайта' },
  { id: 'c3', name: 'Пятёрочка', color: 'terracotta' },
  { id: 'c4', name: 'Пятёрочка у дома', parent_id: 'c3' },
  { id: 'c5', name: 'ФНС', kind: 'tax' },
];

const DAY = 86_400_000;
function sampleOperations(now: number) {
  const ops = [];
  const cats = ['cafe', 'shop', 'rent', 'util', 'car', 'fun', null];
  for (let i = 0; i < 160; i++) {
    const at = now - ((i * 37) % 180) * DAY - (i % 9) * 3_600_000;
    const expense = i % 5 !== 0;
    ops.push({
      id: `o${i}`,
      occurred_at: at,
      amount_minor: expense ? -((i * 7919) % 480000) - 10000 : 6_000_000 + ((i * 131) % 900000),
      kind: i % 23 === 0 ? 'transfer' : expense ? 'expense' : 'income',
      currency: 'RUB',
      category_id: expense ? cats[i % cats.length] : 'salary',
      counterparty_id: i % 3 === 0 ? 'c3' : null,
    });
  }
  return ops;
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="gallery-section">
      <h2 className="t-h3">{title}</h2>
      {children}
    </section>
  );
}

function Row({ children }: { children: ReactNode }) {
  return <div className="gallery-row">{children}</div>;
}

export function ControlsSection() {
  const [seg, setSeg] = useState('Список');
  const [stepper, setStepper] = useState(3);
  const [text, setText] = useState('Кофе');
  const [sel, setSel] = useState('');
  const [sw, setSw] = useState(true);
  const [radio, setRadio] = useState('a');
  const [run, busy] = useBusyAction(() => new Promise((r) => setTimeout(r, 1500)));
  const toast = useToast();
  return (
    <Section title="Примитивы">
      <Row>
        <Logo />
        <Logo mono size={20} />
        <Logo showLabel={false} size={32} />
      </Row>
      {(['primary', 'secondary', 'ghost', 'destructive', 'soft', 'brand-outline'] as const).map((v) => (
        <Row key={v}>
          <Button variant={v} size="sm" icon="plus">
            {v}
          </Button>
          <Button variant={v} icon="check">
            Сохранить
          </Button>
          <Button variant={v} size="lg" iconRight="arrowRt">
            Дальше
          </Button>
          <Button variant={v} disabled>
            Недоступно
          </Button>
          <Button variant={v} loading loadingLabel="Сохраняем">
            Сохранить
          </Button>
        </Row>
      ))}
      <Row>
        <Button onClick={() => void run()} loading={busy} loadingLabel="Создаём">
          useBusyAction
        </Button>
        <Button variant="secondary" onClick={() => toast.show('Операция сохранена', { tone: 'pos' })}>
          Тост
        </Button>
        <Button variant="secondary" onClick={() => toast.show('Не удалось сохранить', { tone: 'neg' })}>
          Тост ошибки
        </Button>
      </Row>
      <Row>
        <Chip>Нейтральный</Chip>
        <Chip color="#c25b3a" icon="tag">
          Терракот
        </Chip>
        <Chip active icon="check">
          Активный
        </Chip>
        <Chip size="md" icon="calendar" onClick={() => {}}>
          Чип md
        </Chip>
        <Chip size="md" active onClick={() => {}}>
          Активный md
        </Chip>
        <Chip size="md" open onClick={() => {}}>
          Открытый
        </Chip>
        <Chip size="md" color="#4a6a82" onClick={() => {}}>
          Цветной
        </Chip>
      </Row>
      <Row>
        {(['neutral', 'brand', 'pos', 'neg', 'warn', 'info', 'biz'] as const).map((t) => (
          <Badge key={t} tone={t}>
            {t}
          </Badge>
        ))}
        <Avatar name="анна мария петрова" />
        <Avatar name="Иван" color="var(--biz-500)" size={36} />
      </Row>
      <div className="gallery-grid">
        {(['info', 'pos', 'neg', 'warn', 'biz'] as const).map((t) => (
          <Alert
            key={t}
            tone={t}
            title={`Уведомление ${t}`}
            onClose={() => {}}
            actions={
              t === 'neg' ? (
                <Button size="sm" variant="secondary">
                  Повторить
                </Button>
              ) : undefined
            }
          >
            Длинный текст, который переносится на следующую строку, если не помещается в ширину.
          </Alert>
        ))}
      </div>
      <div className="gallery-grid">
        <TextField label="Название" value={text} onChange={setText} hint="Подсказка под полем" />
        <TextField
          label="С ошибкой"
          value=""
          onChange={() => {}}
          error="Введите название"
          placeholder="Пусто"
        />
        <TextField label="Неактивно" value="Нельзя" disabled prefix={<Icon name="lock" size={14} />} />
        <TextField label="Маленькое" size="sm" value="" onChange={() => {}} placeholder="sm" suffix="₽" />
        <AmountField
          label="Сумма"
          value={text.replace(/\D/g, '') || '1 250,50'}
          onChange={() => {}}
          currency="RUB"
        />
        <Select
          label="Валюта"
          value={sel}
          onChange={setSel}
          hint="Выбор из списка"
          options={[
            { value: 'RUB', label: 'Рубль', icon: 'coins', hint: '₽' },
            { value: 'USD', label: 'Доллар', hint: '$' },
            { value: 'EUR', label: 'Евро', hint: '€', disabled: true },
          ]}
        />
      </div>
      <Row>
        <Checkbox label="Отмечен" checked onChange={() => {}} />
        <Checkbox label="Не отмечен" hint="с подсказкой" />
        <Checkbox label="Частично" indeterminate />
        <Checkbox label="Неактивный" disabled />
        <Radio label="Первый" checked={radio === 'a'} onClick={() => setRadio('a')} />
        <Radio label="Второй" checked={radio === 'b'} onClick={() => setRadio('b')} />
        <Switch label="Автобэкап" checked={sw} onChange={setSw} />
        <Switch size="sm" label="Маленький" />
      </Row>
      <Row>
        <SegmentedControl options={['Список', 'Календарь']} value={seg} onChange={setSeg} aria-label="Вид" />
        <SegmentedControl
          variant="outlined"
          size="sm"
          options={[
            { value: 'Список', label: 'Неделя' },
            { value: 'Календарь', label: 'Месяц' },
            { value: 'x', label: 'Год', disabled: true },
          ]}
          value={seg}
          onChange={setSeg}
        />
        <NumberStepper label="Дней" value={stepper} onChange={setStepper} min={1} max={5} suffix="дн." />
        <Tooltip text="Подсказка сверху">
          <Button variant="secondary" size="sm">
            Наведите
          </Button>
        </Tooltip>
        <Tooltip text="Снизу" side="bottom">
          <Button variant="ghost" size="sm" icon="info" aria-label="Инфо" />
        </Tooltip>
      </Row>
      <div className="gallery-grid">
        <SearchInput hotkeySearchTarget placeholder="Поиск по операциям… ( / )" />
        <SearchInput size="sm" defaultValue="кофе" />
      </div>
      <Row>
        <Spinner size={14} />
        <Spinner />
        <Spinner size={28} />
        <ButtonSpinner />
        <span>
          Загрузка
          <LoadingDots />
        </span>
      </Row>
      <Card raised>
        <LoadingScreen surface="inline" progress={0.62} stageIdx={2} />
      </Card>
    </Section>
  );
}

export function PickersSection() {
  const [account, setAccount] = useState('a2');
  const [category, setCategory] = useState('cafe');
  const [cp, setCp] = useState('');
  const [date, setDate] = useState('2026-03-12');
  const [dt, setDt] = useState('2026-03-12T14:30');
  const [month, setMonth] = useState('2026-03');
  const [period, setPeriod] = useState('this-month');
  const [from, setFrom] = useState('2026-03-01');
  const [to, setTo] = useState('2026-03-11');
  const [kind, setKind] = useState('all');
  const [color, setColor] = useState('olive');
  const [icon, setIcon] = useState('coffee');
  const options = useMemo(() => buildPeriodOptions(new Date()), []);
  return (
    <Section title="Пикеры">
      <div className="gallery-grid">
        <AccountSelect
          label="Счёт"
          value={account}
          onChange={setAccount}
          accounts={SAMPLE_ACCOUNTS}
          allowEmpty
        />
        <CategorySelect
          label="Категория"
          value={category}
          onChange={setCategory}
          categories={SAMPLE_CATEGORIES}
          kind="expense"
          subPlacement="right"
          onCreateRequested={() => {}}
        />
        <CounterpartySelect
          label="Контрагент"
          value={cp}
          onChange={setCp}
          counterparties={SAMPLE_COUNTERPARTIES}
          allowEmpty
        />
        <DateInput label="Дата" value={date} onChange={setDate} />
        <DateTimePicker label="Дата и время" value={dt} onChange={setDt} />
        <MonthPicker label="Месяц" value={month} onChange={setMonth} />
      </div>
      <Row>
        <PeriodSelect
          variant="chip"
          active={period !== 'all'}
          value={period}
          options={options}
          customFrom={from}
          customTo={to}
          onChangeValue={setPeriod}
          onChangeCustom={(f, t) => {
            setFrom(f);
            setTo(t);
          }}
          aria-label="Период"
        />
        <PeriodSelect
          value={period}
          options={options}
          customFrom={from}
          customTo={to}
          onChangeValue={setPeriod}
          aria-label="Период"
        />
        <AccountSelect
          variant="chip"
          value=""
          onChange={() => {}}
          accounts={SAMPLE_ACCOUNTS}
          allowEmpty
          clearLabel="Все счета"
          placeholder="Все счета"
        />
        <CategorySelect
          variant="chip"
          value=""
          onChange={() => {}}
          categories={SAMPLE_CATEGORIES}
          allowEmpty
          clearLabel="Все категории"
          placeholder="Все категории"
        />
        <ChipSelect
          value={kind}
          active={kind !== 'all'}
          onChange={setKind}
          options={[
            { value: 'all', label: 'Тип: все', icon: 'filter' },
            { value: 'expense', label: 'Расход', icon: 'arrowUp' },
            { value: 'income', label: 'Доход', icon: 'arrowDn' },
            { value: 'transfer', label: 'Перевод', icon: 'sync' },
          ]}
        />
      </Row>
      <ColorPicker value={color} onChange={setColor} hint="Цвет плитки категории" />
      <div className="gallery-picker-box">
        <CategoryIconPicker value={icon} onChange={setIcon} accent={color} />
      </div>
    </Section>
  );
}

export function DialogsSection({ open }: { open: string | null }) {
  const [modal, setModal] = useState(open === 'modal');
  const [confirm, setConfirm] = useState(open === 'confirm');
  const [drawer, setDrawer] = useState(open === 'drawer');
  const [qcCat, setQcCat] = useState(open === 'quick-category');
  const [qcCp, setQcCp] = useState(open === 'quick-counterparty');
  const [amount, setAmount] = useState('1 250');
  const [req, setReq] = useState<RequisitesValue>({
    name: 'ООО «Ромашка»',
    inn: '7707083893',
    ogrn: '',
    kpp: '',
    address: '',
    notes: '',
  });
  const [saves, setSaves] = useState(0);
  return (
    <Section title="Диалоги и панели">
      <Row>
        <Button variant="secondary" onClick={() => setModal(true)}>
          Модальное окно
        </Button>
        <Button variant="secondary" onClick={() => setConfirm(true)}>
          Подтверждение
        </Button>
        <Button variant="secondary" onClick={() => setDrawer(true)}>
          Панель
        </Button>
        <Button variant="secondary" onClick={() => setQcCat(true)}>
          Новая категория
        </Button>
        <Button variant="secondary" onClick={() => setQcCp(true)}>
          Новый контрагент
        </Button>
        <span data-testid="drawer-saves">{saves}</span>
      </Row>
      <div className="gallery-narrow">
        <CounterpartyRequisitesForm value={req} onChange={setReq} onLookupByInn={() => {}} />
      </div>
      {modal ? (
        <Modal
          title="Импорт выписки"
          eyebrow="Шаг 1 из 3"
          subtitle="Выберите файл банка"
          icon="upload"
          onClose={() => setModal(false)}
          footer={
            <>
              <Button variant="ghost" onClick={() => setModal(false)}>
                Отмена
              </Button>
              <Button>Дальше</Button>
            </>
          }
        >
          <p>Тело диалога прокручивается, подвал остаётся на месте.</p>
        </Modal>
      ) : null}
      {confirm ? (
        <Modal
          tone="destructive"
          size="sm"
          title="Удалить счёт?"
          eyebrow="Необратимо"
          icon="trash"
          onClose={() => setConfirm(false)}
          footer={
            <>
              <Button variant="ghost" onClick={() => setConfirm(false)}>
                Отмена
              </Button>
              <Button variant="destructive">Удалить</Button>
            </>
          }
        >
          Операции счёта останутся в истории.
        </Modal>
      ) : null}
      {drawer ? (
        <DrawerShell
          title="Новая операция"
          subtitle="Расход · Кошелёк"
          icon="plus"
          onCancel={() => setDrawer(false)}
          onSubmit={() => {
            setSaves((n) => n + 1);
            setDrawer(false);
          }}
          footer={
            <>
              <ConfirmDeleteButton onConfirm={() => new Promise((r) => setTimeout(r, 800))} />
              <span style={{ flex: 1 }} />
              <Button variant="ghost" onClick={() => setDrawer(false)}>
                Отмена
              </Button>
              <Button
                onClick={() => {
                  setSaves((n) => n + 1);
                  setDrawer(false);
                }}
              >
                Сохранить
              </Button>
            </>
          }
        >
          <AmountField label="Сумма" value={amount} onChange={setAmount} currency="RUB" autoFocus />
          <AccountSelect label="Счёт" value="a1" onChange={() => {}} accounts={SAMPLE_ACCOUNTS} />
          <CategorySelect
            label="Категория"
            value=""
            onChange={() => {}}
            categories={SAMPLE_CATEGORIES}
            kind="expense"
          />
          <DateTimePicker label="Когда" value="2026-03-12T09:00" onChange={() => {}} />
          <TextField label="Комментарий" value="" onChange={() => {}} placeholder="необязательно" />
        </DrawerShell>
      ) : null}
      <QuickCreateCategoryDialog
        isOpen={qcCat}
        initialName="Кофе"
        kind="expense"
        existing={SAMPLE_CATEGORIES}
        onClose={() => setQcCat(false)}
        onCreate={async (f) => ({ id: 'new', ...f })}
        onCreated={() => setQcCat(false)}
      />
      <QuickCreateCounterpartyDialog
        isOpen={qcCp}
        initialName="Пятёрочка"
        showKindSegment
        existing={SAMPLE_COUNTERPARTIES}
        onClose={() => setQcCp(false)}
        onCreate={async (f) => ({ id: 'new', ...f })}
        onCreated={() => setQcCp(false)}
      />
    </Section>
  );
}

export function ChartsSection() {
  const now = useMemo(() => Date.now(), []);
  const ops = useMemo(() => sampleOperations(now), [now]);
  const months = useMemo(() => buildMonthBuckets(ops, 6, now), [ops, now]);
  const donut = useMemo(
    () => buildDonutSegments(ops, SAMPLE_CATEGORIES, { fromAt: now - 180 * DAY, toAt: now + 1 }),
    [ops, now],
  );
  const bars = months.map((b) => ({
    label: b.label,
    shortLabel: b.shortLabel,
    pos: b.income / 100,
    neg: b.expense / 100,
    transferIn: b.transferIn / 100,
    transferOut: b.transferOut / 100,
  }));
  const peak = bars.reduce((best, d, i) => (d.pos - d.neg > bars[best]!.pos - bars[best]!.neg ? i : best), 0);
  return (
    <Section title="Графики">
      <div className="gallery-grid">
        <Card>
          <div className="gallery-row">
            <DonutChart
              segments={donut.segments.map((s) => ({
                value: s.amountMinor,
                color: segmentColor(s),
                name: s.name,
                pct: s.pct,
                amountMinor: s.amountMinor,
              }))}
              label={formatCompactMinor(donut.totalMinor)}
              sub="за полгода"
            />
            <ul className="gallery-legend">
              {donut.segments.map((s) => (
                <li key={s.id}>
                  <span style={{ background: segmentColor(s) }} />
                  {s.name} · {formatMoney(s.amountMinor, 'RUB')} · {s.pct}%
                </li>
              ))}
            </ul>
          </div>
        </Card>
        <Card>
          <Row>
            <Sparkline values={bars.map((b) => b.pos - b.neg)} />
            <Sparkline values={[3, 3, 3]} color="var(--neg)" />
            <Sparkline values={[1]} />
          </Row>
        </Card>
      </div>
      <Card>
        <IncomeExpenseBars
          data={bars}
          showLegend
          peakIndex={peak}
          peakLabel="пик"
          ariaLabel="Доходы и расходы по месяцам"
          tooltipFor={(d) => ({
            title: d.label,
            rows: [
              { label: 'Доход', value: `${Math.round(d.pos)} ₽`, accent: 'var(--pos)' },
              { label: 'Расход', value: `${Math.round(d.neg)} ₽`, accent: 'var(--neg)' },
            ],
            transferSection: {
              label: 'Переводы',
              rows: [{ label: 'Вход', value: `${Math.round(d.transferIn ?? 0)} ₽` }],
            },
          })}
        />
      </Card>
      <Card>
        <TopNBar
          items={[
            { id: 'c1', name: 'ООО «Ромашка»', value: 5_400_000 },
            { id: 'c2', name: 'ИП Петров', value: 2_100_000, risk: true },
            { id: 'c3', name: 'Пятёрочка', value: 900_000, icon: 'wallet' },
            { id: 'rest', name: 'Прочие', value: 40_000, restCount: 14 },
          ]}
        />
      </Card>
    </Section>
  );
}

export function AppIconsSection() {
  return (
    <Section title={`Интерфейсные иконки · ${Object.keys(APP_ICON_PATHS).length}`}>
      <div className="gallery-icons">
        {(Object.keys(APP_ICON_PATHS) as AppIconName[]).map((n) => (
          <div key={n} className="gallery-icon">
            <Icon name={n} size={22} />
            <span className="t-mono">{n}</span>
          </div>
        ))}
      </div>
    </Section>
  );
}

const CORNERS = ['top-left', 'top-right', 'bottom-left', 'bottom-right'] as const;
const MANY = Array.from({ length: 30 }, (_, i) => ({ value: `v${i}`, label: `Вариант ${i + 1}` }));

/** Triggers pinned to the window's corners, and a drawer that counts its cancels and saves. */
export function ProbeSection() {
  const [values, setValues] = useState<Record<string, string>>({});
  const [drawer, setDrawer] = useState(false);
  const [counts, setCounts] = useState({ cancel: 0, submit: 0 });
  return (
    <div className="gallery-probe">
      {CORNERS.map((c) => (
        <div key={c} className={`gallery-probe__corner gallery-probe__corner--${c}`} data-corner={c}>
          <Select
            aria-label={`select-${c}`}
            value={values[c] ?? ''}
            onChange={(v) => setValues((s) => ({ ...s, [c]: v }))}
            options={MANY}
          />
          <DateInput label={`date-${c}`} value="2026-03-12" onChange={() => {}} />
        </div>
      ))}
      <div className="gallery-probe__middle">
        <Button onClick={() => setDrawer(true)}>Открыть панель</Button>
        <output data-cancel={counts.cancel} data-submit={counts.submit}>
          {counts.cancel}/{counts.submit}
        </output>
      </div>
      {drawer ? (
        <DrawerShell
          title="Проверка панели"
          onCancel={() => {
            setCounts((s) => ({ ...s, cancel: s.cancel + 1 }));
            setDrawer(false);
          }}
          onSubmit={() => {
            setCounts((s) => ({ ...s, submit: s.submit + 1 }));
            setDrawer(false);
          }}
        >
          <TextField label="Название" value="" onChange={() => {}} autoFocus />
        </DrawerShell>
      ) : null}
    </div>
  );
}
