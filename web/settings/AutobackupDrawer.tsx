// The drawer in which the user sets the automatic backups. It edits a copy of the settings and
// hands the whole record to onSubmit; the root controller writes what changed.

import { pluralRu } from '@base/plural';
import type { AutobackupSettings } from '@repositories/autobackup';
import {
  type AppIconName,
  BUSY_LABELS,
  Button,
  DRAWER_CANCEL_LABEL,
  DRAWER_SAVE_LABEL,
  DrawerShell,
  Icon,
  SegmentedControl,
  Switch,
  Tooltip,
  useBusyAction,
  useIsMobile,
  useTranslate,
} from '@ui/index';
import { useState } from 'react';
import './autobackup.css';

export const AUTOBACKUP_TITLE = 'Настройки автобэкапа';
export const TILE_BEFORE_SYNC = 'При синхронизации';
export const TILE_BEFORE_SYNC_TIP = 'Снапшот создаётся, если есть локальные изменения для отправки в облако';
export const TILE_ON_SYNC = 'После входящей синхронизации';
export const TILE_ON_IMPORT = 'Перед импортом';
export const TILE_ON_IMPORT_ROLLBACK = 'При откате импорта';
export const EVERY_LABEL = 'Каждые';
export const EVERY_UNIT = 'операций';
export const RETAIN_LABEL = 'Чистить старше';
export const DAY_FORMS = ['день', 'дня', 'дней'] as const;

export const EVERY_N_CHOICES = [10, 50, 100] as const;
export const RETAIN_CHOICES = [7, 30, 180, 365] as const;

export const retainLabel = (days: number) => `${days} ${pluralRu(days, DAY_FORMS)}`;

/** The switch of a choice row: on picks the first choice, off stores 0. */
export function switchChoice(on: boolean, choices: readonly number[]): number {
  return on ? (choices[0] as number) : 0;
}

type FlagKey = 'beforeSync' | 'onSync' | 'onImport' | 'onImportRollback';

const TILES: readonly { key: FlagKey; icon: AppIconName; title: string; tip?: string }[] = [
  { key: 'beforeSync', icon: 'lock', title: TILE_BEFORE_SYNC, tip: TILE_BEFORE_SYNC_TIP },
  { key: 'onSync', icon: 'sync', title: TILE_ON_SYNC },
  { key: 'onImport', icon: 'arrowUp', title: TILE_ON_IMPORT },
  { key: 'onImportRollback', icon: 'arrowDn', title: TILE_ON_IMPORT_ROLLBACK },
];

export interface AutobackupDrawerProps {
  settings: AutobackupSettings;
  /** Writes the settings; a failure is the root controller's banner. */
  onSubmit: (settings: AutobackupSettings) => Promise<unknown>;
  onCancel: () => void;
}

export function AutobackupDrawer({ settings, onSubmit, onCancel }: AutobackupDrawerProps) {
  const t = useTranslate();
  const [draft, setDraft] = useState<AutobackupSettings>(() => ({ ...settings }));
  const [save, saving] = useBusyAction(onSubmit);
  const mobile = useIsMobile();
  const set = (patch: Partial<AutobackupSettings>) => setDraft((d) => ({ ...d, ...patch }));
  const submit = () => {
    save(draft).catch(() => {
      // Shown by the root controller's banner; the drawer stays open.
    });
  };

  const everyOn = draft.everyNOps > 0;
  const retainOn = draft.retainDays > 0;
  return (
    <DrawerShell
      title={AUTOBACKUP_TITLE}
      icon="clockArrowUp"
      onCancel={onCancel}
      onSubmit={submit}
      busy={saving}
      submitLabel={t(saving ? BUSY_LABELS.save : DRAWER_SAVE_LABEL)}
      className={mobile ? 'ab-narrow' : undefined}
      footer={
        <div className="ab-footer">
          <Button variant="ghost" onClick={onCancel} disabled={saving}>
            {t(DRAWER_CANCEL_LABEL)}
          </Button>
          <Button onClick={submit} loading={saving} disabled={saving}>
            {t(saving ? BUSY_LABELS.save : DRAWER_SAVE_LABEL)}
          </Button>
        </div>
      }
    >
      <div className="ab-body">
        <div className="ab-tiles">
          {TILES.map((tile) => {
            const head = (
              <span className="ab-tile__head">
                <span className="ab-tile__icon">
                  <Icon name={tile.icon} size={16} />
                </span>
                <Switch
                  checked={draft[tile.key]}
                  disabled={saving}
                  aria-label={tile.title}
                  onChange={(on) => set({ [tile.key]: on })}
                />
              </span>
            );
            return (
              <div
                key={tile.key}
                className={`ab-tile${draft[tile.key] ? ' is-on' : ''}`}
                data-tile={tile.key}
              >
                {tile.tip ? (
                  <Tooltip className="ab-tile__tip" text={tile.tip}>
                    {head}
                  </Tooltip>
                ) : (
                  head
                )}
                <span className="ab-tile__title t-body">{tile.title}</span>
              </div>
            );
          })}
        </div>
        <div className="ab-row" data-row="every">
          <span className="ab-row__main">
            <span>{EVERY_LABEL}</span>
            <SegmentedControl
              aria-label={EVERY_LABEL}
              size="sm"
              options={EVERY_N_CHOICES.map((n) => ({
                value: String(n),
                label: String(n),
                disabled: !everyOn || saving,
              }))}
              value={everyOn ? String(draft.everyNOps) : ''}
              onChange={(v) => set({ everyNOps: Number(v) })}
            />
            <span>{EVERY_UNIT}</span>
          </span>
          <Switch
            className="ab-row__switch"
            aria-label={`${EVERY_LABEL} … ${EVERY_UNIT}`}
            checked={everyOn}
            disabled={saving}
            onChange={(on) => set({ everyNOps: switchChoice(on, EVERY_N_CHOICES) })}
          />
        </div>
        <div className="ab-row" data-row="retain">
          <span className="ab-row__main">
            <span>{RETAIN_LABEL}</span>
            <SegmentedControl
              aria-label={RETAIN_LABEL}
              size="sm"
              options={RETAIN_CHOICES.map((n) => ({
                value: String(n),
                label: retainLabel(n),
                disabled: !retainOn || saving,
              }))}
              value={retainOn ? String(draft.retainDays) : ''}
              onChange={(v) => set({ retainDays: Number(v) })}
            />
          </span>
          <Switch
            className="ab-row__switch"
            aria-label={RETAIN_LABEL}
            checked={retainOn}
            disabled={saving}
            onChange={(on) => set({ retainDays: switchChoice(on, RETAIN_CHOICES) })}
          />
        </div>
      </div>
    </DrawerShell>
  );
}
