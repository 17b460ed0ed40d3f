// The first-start flow the root shows in its "onboarding" mode, with the cloud ways it offers.
import { getVersion } from '@host/app';
import { createOnboardingCloudWays, onboardingAccountClient } from '@onboarding/cloud';
import { Onboarding } from '@onboarding/Onboarding';
import { cloudApiBase } from '@sync/cloud/api-base';
import { LoadingScreen } from '@ui/loaders';
import { Suspense, useEffect, useMemo, useState } from 'react';
import type { RootController } from '../controller';
import { humanizeError } from '../humanize';
import { useAppState } from '../state';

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
  const cloudWays = useMemo(
    () => (handle ? createOnboardingCloudWays(handle, version) : null),
    [handle, version],
  );
  if (!handle) return <LoadingScreen />;
  return (
    <Suspense fallback={<LoadingScreen />}>
      <Onboarding
        handle={handle}
        apiBase={cloudApiBase}
        onFinished={onFinished}
        humanize={(error, action) => humanizeError(error, { action })}
        appVersion={version}
        accountClient={onboardingAccountClient}
        cloudWays={cloudWays}
      />
    </Suspense>
  );
}
