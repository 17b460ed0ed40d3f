// The platform texts of the telemetry ping and of feedback, read from the web view's user agent.

const agentOf = (ua?: string) =>
  ua ?? (typeof navigator !== 'undefined' ? navigator.userAgent : undefined) ?? '';

export function detectPlatformTarget(userAgent?: string): string {
  const ua = agentOf(userAgent).toLowerCase();
  if (!ua) return 'windows-x86_64';
  const arm = ua.includes('aarch64') || ua.includes('arm64');
  if (ua.includes('windows')) return 'windows-x86_64';
  if (ua.includes('mac os')) return arm ? 'darwin-aarch64' : 'darwin-x86_64';
  if (ua.includes('linux')) return arm ? 'linux-aarch64' : 'linux-x86_64';
  return 'windows-x86_64';
}

const DESKTOP_OS: readonly [RegExp, string][] = [
  [/Windows NT 11/, 'Windows 11'],
  [/Windows NT 10/, 'Windows 10/11'],
  [/Windows NT 6\.3/, 'Windows 8.1'],
  [/Windows/, 'Windows'],
  [/Mac OS X 10_15|Macintosh; Intel Mac OS X 10\.15/, 'macOS Catalina+'],
  [/Mac OS X|Macintosh/, 'macOS'],
  [/Linux/, 'Linux'],
];

export function detectDesktopOs(userAgent?: string): string {
  const ua = agentOf(userAgent);
  if (!ua) return 'unknown';
  return DESKTOP_OS.find(([re]) => re.test(ua))?.[1] ?? 'desktop';
}

/** The web view's language, when it tells one. */
export const webViewLocale = (): string | undefined =>
  (typeof navigator !== 'undefined' && navigator.language) || undefined;
