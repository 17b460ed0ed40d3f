// The row of palette colours to choose one from.
import '../kit.css';
import { COLOR_IDS, type ColorId } from '@base/color-keys';
import type { ReactNode } from 'react';
import { useTranslate } from '../i18n/react';
import { cx } from '../layers';
import { COLOR_PAIRS, inkToken, tintToken } from '../palette-registry';

export function ColorPicker({
  value,
  onChange,
  disabled,
  hint,
}: {
  value: string;
  onChange: (id: ColorId) => void;
  disabled?: boolean;
  hint?: ReactNode;
}) {
  const t = useTranslate();
  return (
    <div className={cx('color-picker', disabled && 'is-disabled-check')}>
      <div className="color-picker__row">
        {COLOR_IDS.map((id) => {
          const on = id === value;
          const name = t(COLOR_PAIRS[id].nameKey);
          return (
            <button
              key={id}
              type="button"
              aria-label={name}
              title={name}
              aria-pressed={on}
              disabled={disabled}
              className={cx('color-picker__chip', on && 'is-selected')}
              style={{
                background: tintToken(id),
                color: inkToken(id),
                borderColor: on ? inkToken(id) : undefined,
              }}
              onClick={() => {
                if (!disabled) onChange(id);
              }}
            >
              {on ? '✓' : ''}
            </button>
          );
        })}
      </div>
      {hint !== undefined ? <div className="field__note">{hint}</div> : null}
    </div>
  );
}
