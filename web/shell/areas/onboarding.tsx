// The onboarding area: the first-start flow the root shows in its "onboarding" mode. Its code
// loads behind the start-up's own loading screen, so the window shows no other loader meanwhile.
import { LoadingScreen } from '@ui/loaders';
import { Suspense } from 'react';
import type { RootController } from '../controller';
import type { OverlayTable } from '../screens';
import { lazyNamed, loadView } from './lazy';

export const ONBOARDING_OVERLAYS: OverlayTable = {};

const Flow = lazyNamed(() => import('./onboarding-view'), 'OnboardingView');
export const loadOnboardingView = () => loadView(Flow);

export function OnboardingView(props: { controller: RootController; onFinished: (bookId: string) => void }) {
  return (
    <Suspense fallback={<LoadingScreen />}>
      <Flow {...props} />
    </Suspense>
  );
}
