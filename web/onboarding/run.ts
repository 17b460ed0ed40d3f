// What a finished onboarding does to the bare store: a local book with its first account, or the
// books of a cloud account, or a shared book joined by an invitation. The cloud ways are handed in
// by the caller, so this module knows no account client.
import { CURRENCIES, CURRENCY_CODES, type CurrencyCode } from '@base/currencies';
import { createAccount, listAccounts } from '@repositories/accounts';
import { setCurrentBookId, updateBusinessPassport } from '@repositories/books';
import type { CloudSession } from '@repositories/change-journal';
import type { AccountRow, BookRow, CategoryRow, TaxRegime } from '@repositories/rows';
import type { DeviceRowInput } from '@repositories/seed';
import type { Db, WriteContext } from '@repositories/statements';

export type OnboardingBookKind = 'personal' | 'business';
export type OnboardingCurrency = CurrencyCode;
export const ONBOARDING_CURRENCIES: readonly { code: OnboardingCurrency; symbol: string }[] =
  CURRENCY_CODES.map((code) => ({ code, symbol: CURRENCIES[code].sign }));

export type TaxRegimeChoice = 'usn6' | 'usn15' | 'npd' | 'patent' | 'osn';
export const TAX_REGIME_CHOICES: readonly TaxRegimeChoice[] = ['usn6', 'usn15', 'npd', 'patent', 'osn'];

export function toTaxRegime(choice: TaxRegimeChoice): TaxRegime {
  if (choice === 'usn6') return 'usn_income';
  if (choice === 'usn15') return 'usn_income_minus_expenses';
  return choice;
}

/** The session a cloud way signed in with. */
export type OnboardingSession = CloudSession;

export type OnboardingPlan =
  | {
      path: 'local';
      name: string;
      kind: OnboardingBookKind;
      defaultCurrency: OnboardingCurrency;
      icon?: string | null;
      color?: string | null;
      taxRegime: TaxRegime | null;
      accountName?: string;
    }
  | { path: 'cloud-login'; apiBase: string; session: OnboardingSession }
  | {
      path: 'invite';
      apiBase: string;
      session: OnboardingSession;
      inviteCode: string;
      displayName: string;
    };

export type OnboardingStage = 'connect' | 'fetch' | 'index' | 'open';
export interface OnboardingProgress {
  stage: OnboardingStage;
  value: number;
}

export interface OnboardingResult {
  book: BookRow | null;
  account: AccountRow | null;
  categories: CategoryRow[];
  bootstrapped: boolean;
  discoveryFailedCount: number;
  discoveryFailed: boolean;
  invitedBookId: string | null;
  invitedMember: { id: string } | null;
}

export const emptyOnboardingResult = (): OnboardingResult => ({
  book: null,
  account: null,
  categories: [],
  bootstrapped: false,
  discoveryFailedCount: 0,
  discoveryFailed: false,
  invitedBookId: null,
  invitedMember: null,
});

export interface OnboardingEnv {
  handle: { db: Db; deviceId: string; ctx: () => WriteContext };
  locale: string;
  now?: () => number;
}

export type ProgressFn = (p: OnboardingProgress) => void;

/** The cloud ways, supplied by the account and sharing clients once they are wired. */
export interface OnboardingCloudWays {
  runCloudLogin(
    env: OnboardingEnv,
    plan: Extract<OnboardingPlan, { path: 'cloud-login' }>,
    progress: ProgressFn,
  ): Promise<OnboardingResult>;
  runInvite(
    env: OnboardingEnv,
    plan: Extract<OnboardingPlan, { path: 'invite' }>,
    progress: ProgressFn,
  ): Promise<OnboardingResult>;
}

export const THIS_DEVICE_NAME = 'Этот компьютер';

export function thisDeviceDescriptor(deviceId: string, userAgent?: string | null): DeviceRowInput {
  const ua = (userAgent ?? (typeof navigator === 'undefined' ? '' : navigator.userAgent) ?? '').toLowerCase();
  const os = ua.includes('mac') ? 'macos' : ua.includes('linux') ? 'linux' : 'windows';
  return { id: deviceId, name: THIS_DEVICE_NAME, kind: 'desktop', os };
}

const STAGE_SPAN: Record<OnboardingStage, readonly [number, number]> = {
  connect: [0, 0.08],
  fetch: [0.08, 0.77],
  index: [0.85, 0.1],
  open: [0.95, 0.05],
};

/** The whole flow's share done, from one stage's report. */
export function overallProgress({ stage, value }: OnboardingProgress): number {
  const [start, span] = STAGE_SPAN[stage];
  const v = Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
  return start + span * v;
}

export class OnboardingUnavailableError extends Error {
  override name = 'OnboardingUnavailableError';
}

export async function runOnboarding(
  env: OnboardingEnv,
  plan: OnboardingPlan,
  onProgress: ProgressFn,
  cloud: OnboardingCloudWays | null = null,
): Promise<OnboardingResult> {
  const progress: ProgressFn = (p) => {
    try {
      onProgress(p);
    } catch (error) {
      console.error('[onboarding] onProgress threw', error);
    }
  };
  if (plan.path === 'local') return runLocal(env, plan, progress);
  if (!cloud) throw new OnboardingUnavailableError('cloud ways are not connected in this build');
  if (plan.path === 'cloud-login') return cloud.runCloudLogin(env, plan, progress);
  return cloud.runInvite(env, plan, progress);
}

async function runLocal(
  env: OnboardingEnv,
  plan: Extract<OnboardingPlan, { path: 'local' }>,
  progress: ProgressFn,
): Promise<OnboardingResult> {
  const { db, deviceId, ctx } = env.handle;
  const now = env.now ?? Date.now;
  progress({ stage: 'fetch', value: 0 });
  // The seed's tables come with the first book's creation, not with the flow's first screen.
  const { createBookWithCategories, defaultAccountName, seedCurrencies, upsertThisDevice } = await import(
    '@repositories/seed'
  );
  await upsertThisDevice(db, thisDeviceDescriptor(deviceId));
  await seedCurrencies(db, ctx);
  progress({ stage: 'index', value: 0 });
  const created = await createBookWithCategories(
    db,
    ctx,
    {
      name: plan.name,
      kind: plan.kind,
      defaultCurrency: plan.defaultCurrency,
      icon: plan.icon ?? null,
      color: plan.color ?? null,
    },
    env.locale,
  );
  let book = created.book;
  if (plan.kind === 'business' && plan.taxRegime) {
    book = await updateBusinessPassport(db, book.id, { taxRegime: plan.taxRegime }, ctx());
  }
  await createAccount(
    db,
    {
      bookId: book.id,
      name: plan.accountName?.trim() || defaultAccountName(env.locale),
      kind: 'card',
      currency: plan.defaultCurrency,
    },
    ctx(),
  );
  const accounts = await listAccounts(db, book.id);
  await setCurrentBookId(db, book.id, now());
  progress({ stage: 'open', value: 1 });
  return {
    ...emptyOnboardingResult(),
    book,
    account: accounts[0] ?? null,
    categories: created.categories,
  };
}
