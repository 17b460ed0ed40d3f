// Limits, intervals and wire constants of the updater, release notes, telemetry and feedback.

export const UPDATE_CHANNELS = ['stable', 'beta', 'nightly'] as const;
export const DEFAULT_UPDATE_CHANNEL = 'stable';
export const AUTO_UPDATE_CHECK_INTERVAL_MS = 86_400_000;
export const AUTO_UPDATE_FIRST_DELAY_MS = 30_000;
export const AUTO_UPDATE_ALLOWED_CHANNELS: readonly string[] = ['stable'];
export const TELEMETRY_INTERVAL_MS = 86_400_000;
export const TELEMETRY_FIRST_DELAY_MS = 60_000;
/** How often the root looks whether a check or a ping is due. */
export const BACKGROUND_LOOK_INTERVAL_MS = 21_600_000;
export const CHANGELOG_SCHEMA = 1;

export const FEEDBACK_MIN_LENGTH = 20;
export const FEEDBACK_MAX_LENGTH = 2000;
export const FEEDBACK_MAX_FILES = 5;
export const FEEDBACK_MAX_FILE_BYTES = 10_485_760;
export const FEEDBACK_FILE_TYPES: readonly string[] = [
  'image/png',
  'image/jpeg',
  'image/webp',
  'application/pdf',
  'text/plain',
  'application/json',
];

export const FEEDBACK_ERROR_CODES = [
  'invalid_form',
  'invalid_type',
  'message_too_short',
  'message_too_long',
  'too_many_attachments',
  'attachment_too_large',
  'attachments_total_too_large',
  'unsupported_mime',
  'rate_limited',
  'gitlab_unavailable',
] as const;
export type FeedbackServerError = (typeof FEEDBACK_ERROR_CODES)[number];
export type FeedbackError = FeedbackServerError | 'network' | 'unknown';
