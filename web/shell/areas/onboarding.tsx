// The onboarding area: the first-start flow the root shows in its "onboarding" mode.
import { getVersion } from '@host/app';
import { createOnboardingCloudWays, onboardingAccountClient } from '@onboarding/cloud';
import { Onboarding } from '@onboarding/Onboarding';
import { cloudApiBase } from '@sync/cloud/api-base';
import { LoadingScreen } from '@ui/index';
import { Suspense, useEffect, useMemo, useState } from 'react';
import type { RootController } from '../controller';
import { humanizeError } from '../humanize';
import type { OverlayTable, ScreenTable } from '../screens';
import { useAppState } from '../state';

export const ONBOARDING_SCREENS: ScreenTable = {};
export const ONBOARDING_OVERLAYS: OverlayTable = {};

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
