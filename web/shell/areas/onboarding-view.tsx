// The first-start flow the root shows in its "onboarding" mode, with the cloud ways it offers.
import type { Store } from '@data/store';
import { getVersion } from '@host/app';
import { Onboarding, type OnboardingAccountClient } from '@onboarding/Onboarding';
import type { OnboardingCloudWays } from '@onboarding/run';
import { cloudApiBase } from '@sync/cloud/api-base';
import { humanizeError } from '@ui/humanize';
import { LoadingScreen } from '@ui/loaders';
import { Suspense, useEffect, useMemo, useState } from 'react';
import type { RootController } from '../controller';
import { useAppState } from '../state';

// The cloud ways' code (the account client, the book discovery) is fetched when one of them runs,
// not with the first screen.
const cloudCode = () => import('./onboarding-cloud');

function lazyAccountClient(apiBase: string): OnboardingAccountClient {
  const client = () => cloudCode().then((m) => m.onboardingAccountClient(apiBase));
  return {
    requestEmailVerification: async (email, password, opts) =>
      (await client()).requestEmailVerification(email, password, opts),
    verifyEmail: async (email, code) => (await client()).verifyEmail(email, code),
    login: async (email, password) => (await client()).login(email, password),
    async social(provider) {
      const c = await client();
      if (!c.social) throw new Error('social sign-in is not offered');
      return c.social(provider);
    },
  };
}

function lazyCloudWays(store: Store, version: string): OnboardingCloudWays {
  let ways: Promise<OnboardingCloudWays> | null = null;
  const load = () => {
    ways ??= cloudCode().then((m) => m.createOnboardingCloudWays(store, version));
    ways.catch(() => {
      ways = null;
    });
    return ways;
  };
  return {
    runCloudLogin: async (env, plan, progress) => (await load()).runCloudLogin(env, plan, progress),
    runInvite: async (env, plan, progress) => (await load()).runInvite(env, plan, progress),
  };
}

export function OnboardingView({
  controller,
  onFinished,
}: {
  controller: RootController;
  onFinished: (bookId: string) => void;
}) {
  const handle = useAppState(controller.state, (s) => s.onboardingHandle);
  const [version, setVersion] = useState('0.0.0');
  useEffect(() => {
    getVersion().then(setVersion, () => {});
  }, []);
  const cloudWays = useMemo(() => (handle ? lazyCloudWays(handle, version) : null), [handle, version]);
  if (!handle) return <LoadingScreen />;
  return (
    <Suspense fallback={<LoadingScreen />}>
      <Onboarding
        handle={handle}
        apiBase={cloudApiBase}
        onFinished={onFinished}
        humanize={(error, action) => humanizeError(error, { action })}
        appVersion={version}
        accountClient={lazyAccountClient}
        cloudWays={cloudWays}
      />
    </Suspense>
  );
}
