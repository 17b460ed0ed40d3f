// The root controller's view: renders the start-up mode, and in the ready mode the side bar, the
// banner, the screen of the active tab, the open overlay and the command palette.
import { useTranslate } from '@ui/i18n';
import { openLayerCount } from '@ui/layers';
import { LoadingScreen } from '@ui/loaders';
import { safeSessionStorage } from '@ui/storage';
import { type ComponentType, memo, Suspense, useCallback, useEffect, useMemo, useState } from 'react';
import { loadFirstScreen, OVERLAY_TABLE, SCREEN_TABLE } from './areas';
import { lazyNamed, preloadViews } from './areas/lazy';
import { OnboardingView } from './areas/onboarding';
import { BackupProgressCards, FlowProgressCard, openFamily } from './areas/settings';
import { bannerLine } from './banner-text';
import { closeGuard } from './close-guard';
import type { CreateKind } from './commands';
import {
  type ControllerDeps,
  createRootController,
  defaultControllerDeps,
  type RootController,
} from './controller';
import { useHotkey } from './hotkeys';
import {
  COMING_OVERLAY_TITLE_KEY,
  ComingScreen,
  type OverlayTable,
  type ScreenProps,
  type ScreenTable,
  screenFor,
} from './screens';
import { type AppState, FETCH_STAGES, figuresSettled, isDrawerOverlay, useAppState } from './state';
import { lastUsedAccountStore } from './storage';
import {
  type BookKind,
  bookKindVisual,
  navTestId,
  sidebarBookHint,
  sidebarTabs,
  syncStatusTooltip,
  TABS,
  type TabAt,
  type TabKey,
  tabLabelKey,
} from './tabs';
import { PRODUCT_SITE_URL } from './views/AppErrorBoundary';
import { CloseGuardDialog } from './views/CloseGuardDialog';
import { FatalErrorScreen } from './views/FatalErrorScreen';
import {
  AppShell,
  MainArea,
  NavItem,
  type NavItemProps,
  Sidebar,
  SidebarBookButton,
  SidebarFooter,
  SidebarNav,
} from './views/Layout';

// The palette and its fuzzy search come with its first opening or the preload after first paint.
const AppCommandPalette = lazyNamed(() => import('./views/CommandPalette'), 'AppCommandPalette');
// The frame of an overlay not built yet: every built overlay brings its own.
const DrawerShell = lazyNamed(() => import('@ui/drawer-shell'), 'DrawerShell');

export interface AppProps {
  onSwitchBook: (bookId: string) => void;
  onReloadBook: () => void;
  /** Tests and tools replace the host-facing parts. */
  deps?: Partial<ControllerDeps>;
  screens?: ScreenTable;
  overlays?: OverlayTable;
}

export const FATAL_EYEBROW = 'Критическая ошибка';
export const DB_FAILURE_TEXT = {
  behind: {
    title: 'Не удалось обновить базу данных',
    message: `Приложение не смогло обновить базу данных до новой версии. Обновите квор.ва до последней версии — ваши данные на месте. Если ошибка осталась после обновления, переустановите приложение с ${PRODUCT_SITE_URL}.`,
  },
  ahead: {
    title: 'Книга от более новой версии',
    message:
      'Эта книга использовалась в более новой версии квор.ва. Обновите приложение до последней версии, чтобы открыть её. Данные не пострадали.',
  },
  open: {
    title: 'Не удалось открыть базу данных',
    message:
      'Файл книги заблокирован другим процессом или повреждён. Ваши данные на месте — попробуйте ещё раз, а если ошибка повторится — мы поможем восстановиться из последнего бэкапа.',
  },
} as const;
export const FETCH_LABEL = 'Загрузка книги';
export const UNKNOWN_ERROR = 'Неизвестная ошибка';
export const SETTINGS_UPDATE_TITLE = 'Настройки · доступно обновление';

export function updateActionLabel(status: AppState['updaterStatus']): {
  label: string;
  enabled: boolean;
  busy: boolean;
} {
  switch (status.kind) {
    case 'available': {
      const v = status.info.latestVersion;
      return { label: v ? `Обновить до версии ${v}` : 'Обновить приложение', enabled: true, busy: false };
    }
    case 'installing':
      return {
        label: status.latestVersion ? `Обновляем до версии ${status.latestVersion}` : 'Обновляем приложение',
        enabled: false,
        busy: true,
      };
    case 'installed':
      return { label: 'Обновление установлено — перезапустите квор.ва', enabled: false, busy: false };
    case 'up-to-date':
      return { label: 'У вас свежая версия', enabled: false, busy: false };
    case 'error':
      return { label: 'Не удалось проверить обновления', enabled: false, busy: false };
    default:
      return { label: 'Проверяем обновления', enabled: false, busy: true };
  }
}

export function App({
  onSwitchBook,
  onReloadBook,
  deps,
  screens = SCREEN_TABLE,
  overlays = OVERLAY_TABLE,
}: AppProps) {
  const [controller] = useState(() =>
    createRootController({
      ...defaultControllerDeps(onSwitchBook, onReloadBook),
      firstScreenCode: loadFirstScreen,
      ...deps,
    }),
  );
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);

  const mode = useAppState(controller.state, (s) => s.mode);
  const hasStore = useAppState(controller.state, (s) => s.store !== null);
  useModeMarks(mode);

  // Once the store is open the shell is drawn under the loading screen while the book is read, so
  // the ready mode only takes the loader away instead of laying out the whole window then.
  if (mode === 'loading' || (mode === 'ready' && hasStore)) {
    return (
      <>
        {hasStore ? (
          <ReadyShell controller={controller} screens={screens} overlays={overlays} live={mode === 'ready'} />
        ) : null}
        {mode === 'loading' ? <LoadingScreen /> : null}
      </>
    );
  }
  if (mode === 'onboarding') return <OnboardingView controller={controller} onFinished={onSwitchBook} />;
  if (mode === 'fetching') return <FetchScreen controller={controller} />;
  return <StoreFailure controller={controller} isDesktop={deps?.isDesktopShell} />;
}

/**
 * Marks each mode as it renders, and the first frame of the ready shell after it painted, on the
 * page's performance timeline; the start-up benchmark and the end-to-end tests read them.
 */
function useModeMarks(mode: AppState['mode']) {
  useEffect(() => {
    performance.mark(`quorva:mode:${mode}`);
    // The other screens' code follows once the first screen is up, not while the book is read.
    if (mode === 'onboarding') {
      const frame = requestAnimationFrame(() => setTimeout(preloadViews, 0));
      return () => cancelAnimationFrame(frame);
    }
    if (mode !== 'ready') return;
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        performance.mark('quorva:ready-frame');
      });
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [mode]);
}

const figuresLoading = (s: AppState) => !figuresSettled(s);

/**
 * The first frame of the ready shell with the start's figures in, for the start-up benchmark; the
 * other screens' code is fetched after it.
 */
function useFiguresMark(shown: boolean) {
  const [marked, setMarked] = useState(false);
  useEffect(() => {
    if (!shown || marked) return;
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        performance.mark('quorva:figures-frame');
        setMarked(true);
        // The other screens' code follows the start's figures: fetched and compiled meanwhile,
        // it held the page's thread while their answers waited to be read.
        setTimeout(preloadViews, 0);
      });
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [shown, marked]);
}

/**
 * Under WebDriver only: a screen named in session storage throws while rendering, so the
 * end-to-end tests can show the fatal card and the crash line of a real render failure.
 */
export const E2E_CRASH_KEY = 'quorva.e2e.crash-tab';
function CrashProbe({ tab }: { tab: TabKey }) {
  if (
    typeof navigator !== 'undefined' &&
    navigator.webdriver &&
    safeSessionStorage.get(E2E_CRASH_KEY) === tab
  ) {
    throw new Error(`screen ${tab} failed to render`);
  }
  return null;
}

function FetchScreen({ controller }: { controller: RootController }) {
  const idx = useAppState(controller.state, (s) => s.fetchStageIdx);
  const progress = useAppState(controller.state, (s) => s.fetchProgress);
  return (
    <LoadingScreen
      label={FETCH_LABEL}
      stages={FETCH_STAGES}
      stageIdx={idx}
      progress={progress ?? (idx + 1) / 4}
    />
  );
}

function StoreFailure({
  controller,
  isDesktop,
}: {
  controller: RootController;
  isDesktop: boolean | undefined;
}) {
  const s = useAppState(controller.state, (st) => st);
  if (s.hostUnavailable) {
    return (
      <AppShell>
        <div />
        <MainArea>
          <div className="banner banner-warning" role="alert">
            {s.devMessage ?? UNKNOWN_ERROR}
          </div>
        </MainArea>
      </AppShell>
    );
  }
  const text = s.schemaMismatch ? DB_FAILURE_TEXT[s.schemaMismatch] : DB_FAILURE_TEXT.open;
  const desktop = isDesktop ?? true;
  const action = s.schemaMismatch === 'ahead' && desktop ? updateActionLabel(s.updaterStatus) : null;
  return (
    <FatalErrorScreen
      eyebrow={FATAL_EYEBROW}
      title={text.title}
      message={text.message}
      filePath={s.dbFilePath}
      errorCode={s.errorCode}
      onRetry={() => controller.retry()}
      updateAction={action ? { ...action, onUpdate: () => controller.installUpdate() } : undefined}
    />
  );
}

function bookKindOf(s: AppState): BookKind {
  return s.store?.book.kind === 'business' ? 'business' : 'personal';
}

function useShellHotkeys(controller: RootController) {
  const { state } = controller;
  // Single keys and sequences stay quiet while a drawer, dialog, popover or the palette is open
  // (a screen's own dialogs too): a drawer may hold unsaved input. The shell drawn under the loading screen takes no keys.
  const free = () => {
    const s = state.get();
    return (
      s.mode === 'ready' && !isDrawerOverlay(s.overlay) && !s.commandPaletteOpen && openLayerCount() === 0
    );
  };
  useHotkey('n', () => {
    if (!free()) return;
    const s = state.get();
    const last = s.store ? lastUsedAccountStore.read(s.store.book.id) : null;
    controller.openOverlay(last ? { kind: 'new-tx', defaultAccountId: last } : { kind: 'new-tx' });
  });
  useHotkey('/', () => {
    if (!free()) return;
    const el = document.querySelector<HTMLInputElement>('[data-hotkey-search]');
    el?.focus();
    el?.select?.();
  });
  useHotkey(['g', 's'], () => {
    if (free()) controller.navigateTo('summary');
  });
  useHotkey(['g', 'o'], () => {
    if (free()) controller.navigateTo('diary');
  });
  // The palette opens over a drawer too (the drawer stays below it); pressed again while it is
  // open, the key brings the focus back to its search field.
  useHotkey(
    'mod+k',
    () => {
      if (state.get().mode !== 'ready') return;
      if (!state.get().commandPaletteOpen) {
        controller.setPaletteOpen(true);
        return;
      }
      const search = document.querySelector<HTMLInputElement>('[data-testid=command-palette] input');
      search?.focus();
      search?.select();
    },
    { allowInEditable: true },
  );
  // Quit and close-window chords, as desktop programs have them: asked first over unsaved work.
  useHotkey('mod+q', () => closeGuard().requestClose(), { allowInEditable: true });
  useHotkey('mod+w', () => closeGuard().requestClose(), { allowInEditable: true });
}

// A screen reads its own slices of the state: opening or closing a drawer over it, or a banner,
// leaves it as it is instead of drawing a 100k-row list again.
const ScreenSlot = memo(function ScreenSlot({
  screen: Screen,
  ...props
}: ScreenProps & { screen: ComponentType<ScreenProps> }) {
  return <Screen {...props} />;
});

function ReadyShell({
  controller,
  screens,
  overlays,
  live,
}: {
  controller: RootController;
  screens: ScreenTable;
  overlays: OverlayTable;
  live: boolean;
}) {
  useShellHotkeys(controller);
  const { state } = controller;
  const banner = useAppState(state, (s) => s.banner);
  const activeTab = useAppState(state, (s) => s.activeTab);
  const overlay = useAppState(state, (s) => s.overlay);
  const paletteOpen = useAppState(state, (s) => s.commandPaletteOpen);
  const kind = useAppState(state, bookKindOf);
  const books = useAppState(state, (s) => s.bookSummaries);
  const bookId = useAppState(state, (s) => s.store?.book.id ?? null);
  // Under the loader (which lets the window show through, dimmed) the screen waits for the book's
  // rows and for its code: drawn before, it would show an empty book, or its own loader for a
  // moment after the ready mode.
  const drawable = useAppState(state, (s) => s.firstScreenLoaded && s.rowsLoaded);
  // The start's figures still on their way: the screens show their loading states meanwhile.
  const busy = useAppState(state, figuresLoading);
  useFiguresMark(live && !busy);
  const t = useTranslate();

  const onOpenCreate = useCallback(
    (k: CreateKind) => controller.openOverlay({ kind: k } as never),
    [controller],
  );
  const onSwitchTab = useCallback((tab: TabKey) => controller.navigateTo(tab), [controller]);
  const onOpenFamily = useCallback(() => void openFamily(controller), [controller]);
  const onSwitchBook = useCallback((id: string) => void controller.openBook(id), [controller]);

  const entry = screenFor(screens, activeTab, kind);
  const hidden = entry?.hiddenUnderOverlay && overlay !== null;
  const title = t(tabLabelKey(activeTab, kind));
  const Screen = entry?.component;
  const OverlayView = overlay
    ? (overlays[overlay.kind] as
        | React.ComponentType<{ controller: RootController; overlay: typeof overlay }>
        | undefined)
    : undefined;

  return (
    <AppShell inert={!live}>
      {live ? <ShellSidebar controller={controller} /> : <Sidebar />}
      <MainArea ref={(el) => controller.setMainElement(el)} busy={busy}>
        {banner ? (
          <button
            type="button"
            className={`banner banner-${banner.kind}`}
            data-testid="banner"
            onClick={() => controller.showBanner(null)}
          >
            {bannerLine(banner, t)}
          </button>
        ) : null}
        <FlowProgressCard controller={controller} />
        <BackupProgressCards controller={controller} />
        <CrashProbe tab={activeTab} />
        {!live && !drawable ? null : Screen ? (
          hidden ? null : (
            <ScreenSlot screen={Screen} controller={controller} bookKind={kind} />
          )
        ) : (
          <ComingScreen title={title} />
        )}
      </MainArea>
      {overlay ? (
        OverlayView ? (
          <OverlayView controller={controller} overlay={overlay} />
        ) : (
          <Suspense fallback={null}>
            <DrawerShell
              title={t(COMING_OVERLAY_TITLE_KEY[overlay.kind] ?? 'brand.name')}
              onCancel={() => controller.closeOverlay()}
            >
              <p className="t-body" data-testid="overlay">
                {t('shell.coming.body')}
              </p>
            </DrawerShell>
          </Suspense>
        )
      ) : null}
      {live ? (
        <Suspense fallback={null}>
          <AppCommandPalette
            open={paletteOpen}
            onClose={() => controller.setPaletteOpen(false)}
            bookKind={kind}
            books={books}
            currentBookId={bookId}
            onSwitchTab={onSwitchTab}
            onOpenFamily={onOpenFamily}
            onOpenCreate={onOpenCreate}
            onSwitchBook={onSwitchBook}
          />
        </Suspense>
      ) : null}
      <CloseGuardDialog guard={closeGuard()} />
    </AppShell>
  );
}

// The personal side bar names the hotkeys of its first two sections in their tooltips.
const HOTKEY_TITLE_KEY: Partial<Record<TabKey, string>> = {
  summary: 'hotkey.dashboard.title',
  diary: 'hotkey.operations.title',
};

function ShellSidebar({ controller }: { controller: RootController }) {
  const t = useTranslate();
  const { state } = controller;
  const book = useAppState(state, (s) => s.store?.book ?? null);
  const activeTab = useAppState(state, (s) => s.activeTab);
  const liveAccounts = useAppState(state, (s) => s.accounts.filter((a) => a.archived_at === null).length);
  // Joined to one string so the selector's answer compares equal while the currencies stay the same.
  const liveCurrencies = useAppState(state, (s) =>
    [...new Set(s.accounts.filter((a) => a.archived_at === null).map((a) => a.currency))].join(','),
  );
  const syncStatus = useAppState(state, (s) => s.syncStatus);
  const connected = useAppState(state, (s) => s.cloudConnection !== null);
  const updateAvailable = useAppState(state, (s) => s.updaterStatus.kind === 'available');
  const visual = useMemo(() => bookKindVisual(t, book?.kind), [t, book?.kind]);
  if (!book) return null;
  const kind: BookKind = book.kind === 'business' ? 'business' : 'personal';
  const go = (tab: TabKey) => () => controller.navigateTo(tab);
  const syncDot = !connected ? 'warn' : syncStatus.kind === 'error' ? 'error' : 'active';
  const footer: { [T in TabAt<'footer'>]: Pick<NavItemProps, 'onClick' | 'badgeDot' | 'title'> } = {
    family: { onClick: () => void openFamily(controller) },
    cloud: { onClick: go('cloud'), badgeDot: syncDot, title: syncStatusTooltip(syncStatus, connected, t) },
    settings: {
      onClick: go('settings'),
      badgeDot: updateAvailable ? 'attention' : null,
      title: updateAvailable ? SETTINGS_UPDATE_TITLE : undefined,
    },
  };
  return (
    <Sidebar>
      <SidebarBookButton
        bookName={book.name}
        bookHint={sidebarBookHint(
          liveAccounts,
          book.default_currency,
          liveCurrencies ? liveCurrencies.split(',') : [],
          t,
        )}
        bookKind={kind}
        icon={visual.icon}
        accent={visual.accent}
        onClick={go('books')}
      />
      <SidebarNav>
        {sidebarTabs(kind, 'section').map((tab) => (
          <NavItem
            key={tab}
            label={t(tabLabelKey(tab, kind))}
            icon={TABS[tab].icon}
            active={activeTab === tab}
            business={kind === 'business'}
            title={kind === 'personal' && tab in HOTKEY_TITLE_KEY ? t(HOTKEY_TITLE_KEY[tab]!) : undefined}
            onClick={go(tab)}
            testId={navTestId(tab, kind)}
          />
        ))}
      </SidebarNav>
      <SidebarFooter>
        {sidebarTabs(kind, 'footer').map((tab) => (
          <NavItem
            key={tab}
            label={t(tabLabelKey(tab, kind))}
            icon={TABS[tab].icon}
            active={activeTab === tab}
            testId={`nav-${tab}`}
            {...footer[tab]}
          />
        ))}
      </SidebarFooter>
    </Sidebar>
  );
}
