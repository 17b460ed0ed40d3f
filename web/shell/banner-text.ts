// The banner's line in the interface's language as it is when drawn, and the start's notices made
// before that language is known.
import type { Translate } from '@ui/i18n';
import type { AppBanner, BannerText } from './state';

const isText = (v: unknown): v is BannerText =>
  typeof v === 'object' && v !== null && typeof (v as BannerText).key === 'string';

function render(t: Translate, text: BannerText, depth = 0): string {
  const values: Record<string, unknown> = {};
  for (const [name, v] of Object.entries(text.values ?? {}))
    values[name] = isText(v) ? (depth < 2 ? render(t, v, depth + 1) : '') : v;
  return t(text.key, values);
}

export const bannerLine = (banner: AppBanner, t: Translate): string =>
  [banner.text, ...(banner.texts ?? []).map((x) => render(t, x)), banner.textKey ? t(banner.textKey) : '']
    .filter(Boolean)
    .join(' ');

/** What the start tells of the imports an ended run left unfinished and it took back. */
export const unfinishedImportTexts = (
  undone: readonly { fileName: string; removed: number }[],
): BannerText[] =>
  undone.map(({ fileName, removed }) => ({
    key: 'shell.banner.importUnfinished',
    values: {
      fileName,
      what:
        removed > 0
          ? { key: 'shell.banner.importUnfinished.removed', values: { count: removed } }
          : { key: 'shell.banner.importUnfinished.nothing' },
    },
  }));

export const unfinishedImportFailure = (e: unknown): BannerText => ({
  key: 'shell.banner.importUnfinished.failed',
  values: { message: String((e as Error)?.message ?? e) },
});

/** What a restore's settle changed in another book. */
export const restoreSettledText = (b: {
  name: string;
  removed: number;
  broughtBack: number;
  changed: number;
}): BannerText => ({
  key: 'backup.restore.linksSettled',
  values: { book: b.name, removed: b.removed, broughtBack: b.broughtBack, changed: b.changed },
});
