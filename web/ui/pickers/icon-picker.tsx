// The grids of category and counterparty icons, one group a fieldset.
import '../kit.css';
import { type ColorId, isColorId } from '@base/color-keys';
import { CATEGORY_ICON_GROUPS, COUNTERPARTY_ICON_GROUPS, type IconGroup } from '@base/icon-keys';
import { CategoryIcon, CounterpartyIcon } from '../IconViews';
import { useTranslate } from '../i18n/react';
import { cx } from '../layers';
import { inkToken, tintToken } from '../palette-registry';

function IconGrid({
  groups,
  value,
  onChange,
  accent = 'neutral',
  counterparty,
}: {
  groups: readonly IconGroup[];
  value: string;
  onChange: (key: string) => void;
  accent?: string;
  counterparty?: boolean;
}) {
  const t = useTranslate();
  const colour: ColorId = isColorId(accent) ? accent : 'neutral';
  const Draw = counterparty ? CounterpartyIcon : CategoryIcon;
  return (
    <div className="icon-picker">
      {groups.map((g) => (
        <fieldset key={g.id} className="icon-picker__group">
          <legend className="t-label icon-picker__title">{t(g.nameKey)}</legend>
          <div className="icon-picker__grid">
            {g.keys.map((k) => {
              const on = k === value;
              // A screen reader says the group and the key's words, not the identifier.
              const name = `${t(g.nameKey)}: ${k.replace(/[_-]+/g, ' ')}`;
              return (
                <button
                  key={k}
                  type="button"
                  aria-label={name}
                  title={name}
                  data-icon-key={k}
                  aria-pressed={on}
                  className={cx('icon-picker__cell', on && 'is-selected')}
                  style={
                    on
                      ? {
                          background: tintToken(colour),
                          color: inkToken(colour),
                          borderColor: inkToken(colour),
                        }
                      : undefined
                  }
                  onClick={() => onChange(k)}
                >
                  <Draw iconKey={k} size={20} />
                </button>
              );
            })}
          </div>
        </fieldset>
      ))}
    </div>
  );
}

export interface IconPickerProps {
  value: string;
  onChange: (key: string) => void;
  accent?: string;
}

export function CategoryIconPicker(props: IconPickerProps) {
  return <IconGrid groups={CATEGORY_ICON_GROUPS} {...props} />;
}

export function CounterpartyIconPicker(props: IconPickerProps) {
  return <IconGrid groups={COUNTERPARTY_ICON_GROUPS} counterparty {...props} />;
}
