import { COLOR_IDS } from '@base/color-keys';
import { CATEGORY_ICON_GROUPS, COUNTERPARTY_ICON_GROUPS, type IconGroup } from '@base/icon-keys';
import {
  CategoryIcon,
  CounterpartyIcon,
  LanguageSwitcher,
  SHARED_TOKENS,
  THEMED_TOKENS,
  ThemeSwitch,
  useNamespace,
  useTranslate,
} from '@ui/index';
import type { ComponentType } from 'react';
import {
  AppIconsSection,
  ChartsSection,
  ControlsSection,
  DialogsSection,
  PickersSection,
  ProbeSection,
} from './KitSections';

const TYPE_SCALE = [
  't-display-xl',
  't-display-l',
  't-display-m',
  't-h1',
  't-h2',
  't-h3',
  't-h4',
  't-body-l',
  't-body',
  't-small',
  't-label',
];

// The light panel pins the light values so that both themes show side by side on a dark page too.
const LIGHT_VALUES = Object.fromEntries(THEMED_TOKENS.map(([name, light]) => [name, light]));

function Swatches({ dark }: { dark: boolean }) {
  return (
    <div
      className={dark ? 'theme-dark' : undefined}
      style={{
        ...(dark ? {} : LIGHT_VALUES),
        background: 'var(--paper)',
        color: 'var(--ink-1)',
        padding: 16,
        borderRadius: 12,
      }}
    >
      <div className="t-h3" style={{ marginBottom: 8 }}>
        {dark ? 'Тёмная тема' : 'Светлая тема'}
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(150px, 1fr))', gap: 6 }}>
        {THEMED_TOKENS.map(([name]) => (
          <div key={name} style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
            <span
              style={{
                width: 28,
                height: 20,
                borderRadius: 4,
                border: '1px solid var(--line-2)',
                background: name.startsWith('--sh') ? 'var(--surface)' : `var(${name})`,
                boxShadow: name.startsWith('--sh') ? `var(${name})` : undefined,
                flex: 'none',
              }}
            />
            <span className="t-small t-mono" style={{ color: 'var(--ink-2)' }}>
              {name}
            </span>
          </div>
        ))}
      </div>
      <div style={{ display: 'flex', gap: 8, marginTop: 12, flexWrap: 'wrap' }}>
        {COLOR_IDS.map((id) => (
          <span
            key={id}
            style={{
              background: `var(--cat-${id}-tint)`,
              color: `var(--cat-${id}-ink)`,
              padding: '4px 8px',
              borderRadius: 8,
            }}
            className="t-small"
          >
            {id}
          </span>
        ))}
      </div>
    </div>
  );
}

function IconSheet({
  title,
  groups,
  Icon,
}: {
  title: string;
  groups: readonly IconGroup[];
  Icon: ComponentType<{ iconKey: string; size?: number }>;
}) {
  const t = useTranslate();
  let n = 0;
  return (
    <section>
      <h2 className="t-h2">{title}</h2>
      {groups.map((g) => (
        <div key={g.id} style={{ marginBottom: 12 }}>
          <div className="t-label" style={{ margin: '8px 0' }}>
            {t(g.nameKey)} · {g.keys.length}
          </div>
          <div
            style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(92px, 1fr))', gap: 6 }}
          >
            {g.keys.map((key) => {
              const color = COLOR_IDS[n++ % COLOR_IDS.length];
              return (
                <div
                  key={key}
                  style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 2 }}
                >
                  <span
                    className="cat-tile"
                    style={{
                      width: 40,
                      height: 40,
                      borderRadius: 8,
                      background: `var(--cat-${color}-tint)`,
                      color: `var(--cat-${color}-ink)`,
                    }}
                  >
                    <Icon iconKey={key} size={24} />
                  </span>
                  <span className="t-mono" style={{ fontSize: 9, color: 'var(--ink-3)' }}>
                    {key}
                  </span>
                </div>
              );
            })}
          </div>
        </div>
      ))}
    </section>
  );
}

export function Gallery({ section, open = null }: { section: string | null; open?: string | null }) {
  useNamespace('counterparty');
  const show = (name: string) => section === null || section === name;
  if (section === 'probe') return <ProbeSection />;
  return (
    <main className="gallery">
      <header className="gallery-head">
        <h1 className="t-h1" style={{ margin: 0 }}>
          UI kit
        </h1>
        <ThemeSwitch />
        <LanguageSwitcher />
      </header>
      {show('controls') ? <ControlsSection /> : null}
      {show('pickers') ? <PickersSection /> : null}
      {show('dialogs') ? <DialogsSection open={open} /> : null}
      {show('charts') ? <ChartsSection /> : null}
      {show('tokens') ? (
        <>
          <section>
            {TYPE_SCALE.map((cls) => (
              <div key={cls} className={cls} style={{ margin: '4px 0' }}>
                {cls} · Сводка за январь 2026
              </div>
            ))}
            <div className="t-num t-h3">1 234 567,89 ₽ · 0123456789</div>
            <div className="t-mono">t-mono · const x = 42;</div>
          </section>
          <section style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 16 }}>
            <Swatches dark={false} />
            <Swatches dark={true} />
          </section>
          <section className="t-small t-mono" style={{ color: 'var(--ink-3)' }}>
            {SHARED_TOKENS.map(([n, v]) => `${n}: ${v}`).join(' · ')}
          </section>
        </>
      ) : null}
      {show('icons') ? (
        <>
          <AppIconsSection />
          <IconSheet title="Категории · 200" groups={CATEGORY_ICON_GROUPS} Icon={CategoryIcon} />
          <IconSheet title="Контрагенты · 144" groups={COUNTERPARTY_ICON_GROUPS} Icon={CounterpartyIcon} />
        </>
      ) : null}
    </main>
  );
}
