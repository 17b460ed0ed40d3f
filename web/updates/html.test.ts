// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { markdownToSafeHtml } from './release-notes';

describe('markdownToSafeHtml', () => {
  it('drops a leading first-level heading and keeps single line breaks as spaces', () => {
    const html = markdownToSafeHtml('# Title\n\nline one\nline two');
    expect(html).not.toContain('<h1');
    expect(html).not.toContain('<br');
    expect(html).toContain('line one\nline two');
  });
  it('keeps safe links for the view to open outside', () => {
    expect(markdownToSafeHtml('[b](https://ok.example)')).toContain('href="https://ok.example"');
  });
});
