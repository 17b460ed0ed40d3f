// Release notes: the update server's changelog document, chosen for the versions between the
// running one and the offered one, written as Markdown and shown as sanitised HTML.

import { readStreamCapped } from '@host/streams';
import DOMPurify from 'dompurify';
import { Marked } from 'marked';
import { CHANGELOG_SCHEMA } from './constants';
import { compareSemver, parseSemver } from './semver';

export type ChangeKind = 'ui' | 'logic' | 'fix';

export interface ChangelogChange {
  kind: ChangeKind;
  text: string;
  platform: string;
}

export interface ChangelogRelease {
  version: string;
  date: string;
  title: string;
  body?: string;
  channel: string;
  changes: ChangelogChange[];
}

export function selectReleaseNotes(
  releases: readonly ChangelogRelease[],
  fromVersion: string,
  toVersion: string,
  opts: { platform?: string; channel?: string } = {},
): ChangelogRelease[] {
  let list = opts.channel ? releases.filter((r) => r.channel === opts.channel) : [...releases];
  if (parseSemver(fromVersion)) {
    list = list.filter(
      (r) => compareSemver(fromVersion, r.version) < 0 && compareSemver(r.version, toVersion) <= 0,
    );
  } else {
    list = list.filter((r) => r.version === toVersion);
  }
  const platform = opts.platform;
  if (platform && platform !== 'all') {
    list = list
      .map((r) => ({
        ...r,
        changes: r.changes.filter((c) => c.platform === 'all' || c.platform === platform),
      }))
      .filter((r) => r.changes.length > 0);
  }
  return list.sort((a, b) => compareSemver(b.version, a.version));
}

const KIND_HEADINGS: readonly [ChangeKind, string][] = [
  ['ui', 'Интерфейс'],
  ['logic', 'Алгоритмы'],
  ['fix', 'Исправления'],
];

const showDate = (date: string) => {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  return m ? `${m[3]}.${m[2]}.${m[1]}` : date;
};

export function renderReleaseNotesMarkdown(releases: readonly ChangelogRelease[]): string {
  return releases
    .map((r) => {
      const parts = [`## ${r.version} — ${showDate(r.date)}`];
      if (r.title.trim()) parts.push(`**${r.title}**`);
      if (r.body?.trim()) parts.push(r.body.trim());
      for (const [kind, heading] of KIND_HEADINGS) {
        const lines = r.changes.filter((c) => c.kind === kind).map((c) => `- ${c.text.trim()}`);
        if (lines.length) parts.push(`### ${heading}`, lines.join('\n'));
      }
      return parts.join('\n\n');
    })
    .join('\n\n');
}

// The document comes from the network: bound what is read and keep only well-formed entries.
const MAX_CHANGELOG_BYTES = 1 << 20;
const MAX_RELEASES = 500;
const MAX_CHANGES = 200;
const isText = (v: unknown): v is string => typeof v === 'string';

function readRelease(raw: unknown): ChangelogRelease | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Record<string, unknown>;
  if (!isText(r.version) || !Array.isArray(r.changes)) return null;
  const changes: ChangelogChange[] = [];
  for (const c of r.changes.slice(0, MAX_CHANGES)) {
    if (!c || typeof c !== 'object') continue;
    const x = c as Record<string, unknown>;
    if ((x.kind === 'ui' || x.kind === 'logic' || x.kind === 'fix') && isText(x.text))
      changes.push({ kind: x.kind, text: x.text, platform: isText(x.platform) ? x.platform : 'all' });
  }
  return {
    version: r.version,
    date: isText(r.date) ? r.date : '',
    title: isText(r.title) ? r.title : '',
    body: isText(r.body) ? r.body : undefined,
    channel: isText(r.channel) ? r.channel : '',
    changes,
  };
}

/** The body as text, or null once it grows past `limit` bytes (the rest is not read). */
async function readBounded(res: Response, limit: number): Promise<string | null> {
  if (Number(res.headers.get('content-length') ?? 0) > limit) return null;
  if (!res.body) return res.text();
  const all = await readStreamCapped(res.body, limit);
  return all ? new TextDecoder().decode(all) : null;
}

export function changelogUrl(baseUrl: string, channel: string): string {
  return `${baseUrl.replace(/\/+$/, '')}/${encodeURIComponent(channel)}/changelog.json`;
}

export async function fetchReleaseNotes(input: {
  channel: string;
  fromVersion: string;
  toVersion: string;
  baseUrl?: string;
  signal?: AbortSignal;
  fetchFn?: typeof fetch;
}): Promise<string | null> {
  const doFetch = input.fetchFn ?? fetch;
  let doc: unknown;
  try {
    const res = await doFetch(changelogUrl(input.baseUrl ?? __QUORVA_BUILD__.UPDATE_BASE, input.channel), {
      signal: input.signal,
      credentials: 'omit',
    });
    if (!res.ok) return null;
    const text = await readBounded(res, MAX_CHANGELOG_BYTES);
    if (text === null) return null;
    doc = JSON.parse(text);
  } catch {
    return null;
  }
  if (!doc || typeof doc !== 'object') return null;
  const { schema, releases } = doc as { schema?: unknown; releases?: unknown };
  if (schema !== CHANGELOG_SCHEMA || !Array.isArray(releases)) return null;
  const list = releases
    .slice(0, MAX_RELEASES)
    .map(readRelease)
    .filter((r): r is ChangelogRelease => r !== null);
  const chosen = selectReleaseNotes(list, input.fromVersion, input.toVersion, { platform: 'desktop' });
  return chosen.length ? renderReleaseNotesMarkdown(chosen) : null;
}

const escapeHtml = (text: string) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

// Markup written into the notes is shown as the text it is: the notes are Markdown only, and deep
// raw markup would cost the sanitiser minutes.
const marked = new Marked({
  gfm: true,
  breaks: false,
  async: false,
  renderer: { html: ({ text }) => escapeHtml(text) },
});

// Longer than any changelog between two versions; past it the parser and sanitiser slow down.
const MAX_NOTES_CHARS = 200_000;
// Deeper quotes overflow the parser's stack; the notes never nest them.
const MAX_QUOTE_DEPTH = 8;
const DEEP_QUOTE = new RegExp(`^((?: {0,3}>[ \\t]?){${MAX_QUOTE_DEPTH}})(?: {0,3}>[ \\t]?)+`, 'gm');

function boundedNotes(markdown: string): string {
  let text = markdown;
  if (text.length > MAX_NOTES_CHARS) {
    const cut = text.lastIndexOf('\n', MAX_NOTES_CHARS);
    text = text.slice(0, cut > 0 ? cut : MAX_NOTES_CHARS);
  }
  return text.replace(DEEP_QUOTE, '$1');
}

// The notes are headings, paragraphs, emphasis, lists, code and links: nothing else is kept, so a
// document from the network cannot draw forms, fields, buttons or its own styling into the window.
const NOTES_TAGS = [
  'h2',
  'h3',
  'h4',
  'h5',
  'h6',
  'p',
  'br',
  'hr',
  'strong',
  'b',
  'em',
  'i',
  'del',
  's',
  'code',
  'pre',
  'blockquote',
  'ul',
  'ol',
  'li',
  'a',
];
const NOTES_ATTRS = ['href', 'title', 'start'];
// Links open in the desktop's browser: web and mail addresses only.
const NOTES_URL = /^(?:https?:|mailto:)/i;

export function markdownToSafeHtml(markdown: string): string {
  // Without a document to sanitise in, show the text itself rather than unchecked markup.
  const text = boundedNotes(markdown);
  if (!DOMPurify.isSupported) return `<p>${escapeHtml(text)}</p>`;
  let html: string;
  try {
    html = (marked.parse(text) as string).replace(/^\s*<h1[^>]*>[\s\S]*?<\/h1>/i, '');
  } catch {
    return `<p>${escapeHtml(text)}</p>`;
  }
  return DOMPurify.sanitize(html, {
    ALLOWED_TAGS: NOTES_TAGS,
    ALLOWED_ATTR: NOTES_ATTRS,
    ALLOWED_URI_REGEXP: NOTES_URL,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
  });
}
