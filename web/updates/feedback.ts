// Feedback: the multipart request to the cloud and the rules for the files a form may carry.
import {
  FEEDBACK_ERROR_CODES,
  FEEDBACK_FILE_TYPES,
  FEEDBACK_MAX_FILE_BYTES,
  FEEDBACK_MAX_FILES,
  FEEDBACK_MAX_LENGTH,
  FEEDBACK_MIN_LENGTH,
  type FeedbackError,
} from './constants';

export type FeedbackType = 'idea' | 'bug' | 'question';

export interface FeedbackSubmission {
  type: FeedbackType;
  message: string;
  files: readonly File[];
  attachDevice: boolean;
  platform?: string;
  appVersion?: string;
  os?: string;
  locale?: string;
}

export type FeedbackResult = { ok: true } | { ok: false; error: FeedbackError };

export type FeedbackRequest = (url: string, init: RequestInit) => Promise<Response>;

export function feedbackUrl(apiBase: string): string {
  return `${apiBase.replace(/\/+$/, '')}/v1/feedback`;
}

export function buildFeedbackForm(s: FeedbackSubmission): FormData {
  const form = new FormData();
  form.append('type', s.type);
  form.append('message', s.message);
  if (s.platform) form.append('platform', s.platform);
  form.append('attach_device', s.attachDevice ? '1' : '0');
  if (s.attachDevice) {
    if (s.appVersion) form.append('app_version', s.appVersion);
    if (s.os) form.append('os', s.os);
    if (s.locale) form.append('locale', s.locale);
  }
  // The form's trap for robots: people leave it empty.
  form.append('company', '');
  for (const file of s.files) form.append('attachments', file, file.name);
  return form;
}

const isServerCode = (v: unknown): v is FeedbackError =>
  typeof v === 'string' && (FEEDBACK_ERROR_CODES as readonly string[]).includes(v);

export async function submitFeedback(
  submission: FeedbackSubmission,
  opts: { apiBase: string; request?: FeedbackRequest; signal?: AbortSignal },
): Promise<FeedbackResult> {
  const request = opts.request ?? ((url, init) => fetch(url, init));
  let res: Response;
  try {
    res = await request(feedbackUrl(opts.apiBase), {
      method: 'POST',
      body: buildFeedbackForm(submission),
      credentials: 'omit',
      signal: opts.signal,
    });
  } catch {
    return { ok: false, error: 'network' };
  }
  if (res.ok) return { ok: true };
  let code: FeedbackError = 'unknown';
  try {
    const body = (await res.json()) as { error?: unknown } | null;
    if (isServerCode(body?.error)) code = body.error;
  } catch {}
  if (code === 'unknown' && res.status === 429) code = 'rate_limited';
  if (code === 'unknown' && res.status === 503) code = 'gitlab_unavailable';
  return { ok: false, error: code };
}

/**
 * Adds files in turn: stops at the limit, skips what is too large, of another type or already
 * there (same name and size). Answers the new list and the error of the last refused file.
 */
export function addFeedbackFiles(
  current: readonly File[],
  incoming: readonly File[],
): { files: File[]; error: 'too_many_attachments' | 'attachment_too_large' | 'unsupported_mime' | null } {
  const files = [...current];
  let error: 'too_many_attachments' | 'attachment_too_large' | 'unsupported_mime' | null = null;
  for (const file of incoming) {
    if (files.length >= FEEDBACK_MAX_FILES) {
      error = 'too_many_attachments';
      break;
    }
    if (file.size > FEEDBACK_MAX_FILE_BYTES) {
      error = 'attachment_too_large';
      continue;
    }
    if (file.type && !FEEDBACK_FILE_TYPES.includes(file.type)) {
      error = 'unsupported_mime';
      continue;
    }
    if (files.some((f) => f.name === file.name && f.size === file.size)) continue;
    files.push(file);
  }
  return { files, error };
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The name a pasted screenshot gets: screenshot-YYYY-MM-DD-HHMMSS.ext in local time. */
export function pastedFileName(type: string, at: Date): string {
  const ext = type === 'image/jpeg' || type === 'image/jpg' ? 'jpg' : type === 'image/webp' ? 'webp' : 'png';
  const stamp = `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}-${pad(at.getHours())}${pad(at.getMinutes())}${pad(at.getSeconds())}`;
  return `screenshot-${stamp}.${ext}`;
}

/** Whether the form may be sent as it stands. */
export function canSendFeedback(message: string, files: readonly File[]): boolean {
  const trimmed = message.trim().length;
  return (
    trimmed >= FEEDBACK_MIN_LENGTH &&
    message.length <= FEEDBACK_MAX_LENGTH &&
    files.length <= FEEDBACK_MAX_FILES
  );
}
