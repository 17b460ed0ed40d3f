// The settings screen on a narrow window: the sections as a grouped menu instead of the tab list;
// a section opens on its own with a way back to the menu.

import { i18n } from '@ui/i18n/runtime';
import { type AppIconName, Card, cx, Icon, useTranslate } from '@ui/index';
import type { SettingsTab, SettingsTabId } from './tabs';

export interface MobileMenuEntry {
  id: string;
  icon: AppIconName;
  titleKey: string;
  subKey: string | null;
  destructive?: boolean;
  /** The section it opens, or null for an entry that leaves the screen. */
  section: SettingsTabId | null;
}

export interface MobileMenuGroup {
  titleKey: string;
  entries: MobileMenuEntry[];
}

/** The menu's groups over the tabs the screen has; an entry whose title has no text is left out. */
export function mobileMenuGroups(
  tabs: readonly SettingsTab[],
  options: { canOpenSync: boolean; hasText?: (key: string) => boolean },
): MobileMenuGroup[] {
  const has = options.hasText ?? ((key: string) => i18n.exists(key));
  const present = (id: SettingsTabId) => tabs.some((t) => t.id === id);
  const groups: MobileMenuGroup[] = [];
  if (options.canOpenSync) {
    groups.push({
      titleKey: 'settings.m.group.profile',
      entries: [
        {
          id: 'sync',
          icon: 'sync',
          titleKey: 'settings.m.sync',
          subKey: 'settings.m.sync.sub',
          section: null,
        },
      ],
    });
  }
  const app: MobileMenuEntry[] = [
    {
      id: 'appearance',
      icon: 'sun',
      titleKey: 'settings.appearance.title',
      subKey: 'settings.m.appearance.sub',
      section: 'general',
    },
  ];
  if (present('about')) {
    app.push({
      id: 'about',
      icon: 'info',
      titleKey: 'settings.tab.about',
      subKey: 'settings.m.about.sub',
      section: 'about',
    });
    // The feedback form lives on the about tab.
    app.push({
      id: 'feedback',
      icon: 'send',
      titleKey: 'settings.m.feedback',
      subKey: 'settings.m.feedback.sub',
      section: 'about',
    });
  }
  groups.push({ titleKey: 'settings.m.group.app', entries: app });
  const data: MobileMenuEntry[] = [];
  if (present('backups')) {
    data.push({
      id: 'backups',
      icon: 'history',
      titleKey: 'settings.tab.backups',
      subKey: 'settings.backups.safety.title',
      section: 'backups',
    });
  }
  if (present('reset')) {
    data.push({
      id: 'reset',
      icon: 'trash',
      titleKey: 'settings.tab.reset',
      subKey: 'settings.m.reset.sub',
      destructive: true,
      section: 'reset',
    });
  }
  if (data.length > 0) groups.push({ titleKey: 'settings.m.group.data', entries: data });
  return groups
    .map((g) => ({
      ...g,
      entries: g.entries
        .filter((e) => has(e.titleKey))
        .map((e) => ({ ...e, subKey: e.subKey && has(e.subKey) ? e.subKey : null })),
    }))
    .filter((g) => g.entries.length > 0);
}

export function SettingsMobileMenu({
  groups,
  updateAvailable,
  onPick,
}: {
  groups: readonly MobileMenuGroup[];
  updateAvailable: boolean;
  onPick: (entry: MobileMenuEntry) => void;
}) {
  const t = useTranslate();
  return (
    <nav className="st-stack" aria-label={t('settings.aria.tabs')} data-testid="settings-menu">
      {groups.map((group) => (
        <div key={group.titleKey} className="st-mgroup">
          <div className="t-eyebrow st-mgroup__title">{t(group.titleKey)}</div>
          <Card className="st-mgroup__card" padding="0">
            {group.entries.map((entry) => (
              <button
                key={entry.id}
                type="button"
                className={cx('st-mitem', entry.destructive && 'st-mitem--destructive')}
                onClick={() => onPick(entry)}
                data-testid={`settings-menu-${entry.id}`}
              >
                <span className="st-mitem__icon">
                  <Icon name={entry.icon} size={18} />
                </span>
                <span className="st-mitem__text">
                  <span className="st-mitem__title">
                    {t(entry.titleKey)}
                    {entry.id === 'about' && updateAvailable ? (
                      <span className="st-tab__dot" title={t('settings.tab.updateAvailable')} />
                    ) : null}
                  </span>
                  {entry.subKey ? <span className="t-small st-muted">{t(entry.subKey)}</span> : null}
                </span>
                <Icon name="chevronL" size={16} className="st-mitem__chevron" />
              </button>
            ))}
          </Card>
        </div>
      ))}
    </nav>
  );
}
