// Media queries answered in a test's DOM, which has no layout to answer them from.

/** Answers window.matchMedia by `matches(query)`; what listens for a change never hears one. */
export function answerMediaQueries(matches: (query: string) => boolean): void {
  window.matchMedia = ((media: string) => ({
    matches: matches(media),
    media,
    addEventListener() {},
    removeEventListener() {},
  })) as never;
}
