// The updates area's panels of the about tab: the updater (absent in a build without the
// self-updater), the telemetry opt-in and the feedback form, each shown once its handlers are
// given. The shell hands them to the settings screen, which shows them between the application's
// card and the licence.

import { FeedbackForm } from './FeedbackForm';
import type { FeedbackResult, FeedbackSubmission } from './feedback';
import type { UpdateStatus } from './status';
import { TelemetryToggle } from './TelemetryToggle';
import { UpdaterPanel } from './UpdaterPanel';

export interface AboutPanelsProps {
  /** The application's version, and as the about tab writes it with its channel. */
  version: string;
  versionWithChannel: string;
  onOpenExternal?: (url: string) => void;
  updaterStatus?: UpdateStatus;
  updaterAutoCheckEnabled?: boolean;
  updaterLastCheckAt?: number | null;
  onCheckForUpdate?: () => void;
  onInstallUpdate?: () => void;
  onToggleUpdaterAutoCheck?: (on: boolean) => void;
  telemetryOptIn?: boolean;
  onToggleTelemetry?: (on: boolean) => Promise<unknown>;
  onSubmitFeedback?: (submission: FeedbackSubmission) => Promise<FeedbackResult>;
  feedbackDeviceInfo?: string;
  feedbackPlatform?: string;
  feedbackLocale?: string;
}

export function AboutPanels(p: AboutPanelsProps) {
  return (
    <>
      {p.onCheckForUpdate && p.onInstallUpdate ? (
        <UpdaterPanel
          versionWithChannel={p.versionWithChannel}
          status={p.updaterStatus ?? { kind: 'idle' }}
          autoCheckEnabled={p.updaterAutoCheckEnabled ?? true}
          lastCheckAt={p.updaterLastCheckAt ?? null}
          onCheckForUpdate={p.onCheckForUpdate}
          onInstallUpdate={p.onInstallUpdate}
          onToggleAutoCheck={p.onToggleUpdaterAutoCheck}
          onOpenExternal={p.onOpenExternal}
        />
      ) : null}
      {p.onToggleTelemetry ? (
        <TelemetryToggle optIn={p.telemetryOptIn ?? false} onToggle={p.onToggleTelemetry} />
      ) : null}
      {p.onSubmitFeedback ? (
        <FeedbackForm
          appVersion={p.version}
          deviceInfo={p.feedbackDeviceInfo ?? 'unknown'}
          platform={p.feedbackPlatform ?? 'desktop'}
          locale={p.feedbackLocale}
          onSubmit={p.onSubmitFeedback}
        />
      ) : null}
    </>
  );
}
