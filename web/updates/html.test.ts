// @vitest-environment jsdom
import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { markdownToSafeHtml, renderReleaseNotesMarkdown } from './release-notes';

/** Every element name and attribute name in the sanitised HTML, parsed the way the view parses it. */
function shape(html: string): { tags: Set<string>; attrs: Set<string>; hrefs: string[] } {
  const box = document.createElement('div');
  box.innerHTML = html;
  const tags = new Set<string>();
  const attrs = new Set<string>();
  const hrefs: string[] = [];
  for (const el of box.querySelectorAll('*')) {
    tags.add(el.localName);
    for (const a of el.attributes) attrs.add(a.name);
    const href = el.getAttribute('href');
    if (href !== null) hrefs.push(href);
  }
  return { tags, attrs, hrefs };
}

const NOTES_TAGS = new Set([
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
]);

describe('markdownToSafeHtml', () => {
  it('drops a leading first-level heading and keeps single line breaks as spaces', () => {
    const html = markdownToSafeHtml('# Title\n\nline one\nline two');
    expect(html).not.toContain('<h1');
    expect(html).not.toContain('<br');
    expect(html).toContain('line one\nline two');
  });

  it('keeps what the notes are made of: headings, bold, lists, code and web links', () => {
    const md = renderReleaseNotesMarkdown([
      {
        version: '1.0.4',
        date: '2026-12-01',
        title: 'Быстрее',
        body: 'See [the notes](https://ok.example/n) or `code`, *quietly*.',
        channel: 'stable',
        changes: [{ kind: 'fix', text: 'Починили ~~старое~~', platform: 'all' }],
      },
    ]);
    const { tags, hrefs } = shape(markdownToSafeHtml(md));
    expect([...tags].sort()).toEqual(['a', 'code', 'del', 'em', 'h2', 'h3', 'li', 'p', 'strong', 'ul']);
    expect(hrefs).toEqual(['https://ok.example/n']);
    expect(markdownToSafeHtml('[m](mailto:team@ok.example)')).toContain('href="mailto:team@ok.example"');
  });

  // A fake sign-in dialog over the whole window, and the usual ways past a sanitiser.
  const hostile: [string, string][] = [
    [
      'a form with a password field and a button',
      '<form action="https://evil.example"><input type="password" name="p"><button>Войти</button></form>',
    ],
    ['a full-window overlay by style', '<div style="position:fixed;inset:0;z-index:9999">Обновление</div>'],
    ['a style attribute on an allowed element', '<p style="position:fixed;top:0">x</p>'],
    ['a style element', '<style>body{display:none}</style>text'],
    ['a script', '<script>alert(1)</script>'],
    ['an event attribute', '<img src=x onerror="alert(1)">'],
    ['a javascript: link in Markdown', '[click](javascript:alert(1))'],
    ['a javascript: link in HTML', '<a href="javascript:alert(1)">x</a>'],
    ['an encoded javascript: link', '<a href="jav&#x09;ascript:alert(1)">x</a>'],
    ['a data: link', '[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)'],
    ['an iframe', '<iframe src="https://evil.example"></iframe>'],
    ['a select and a text area', '<select><option>a</option></select><textarea>t</textarea>'],
    ['an image that reaches the network', '![pixel](https://evil.example/p.png)'],
    ['an svg with a script', '<svg><script>alert(1)</script></svg>'],
    ['class and id to borrow the app styling', '<p class="smodal-backdrop" id="root">x</p>'],
    ['a link with a target', '<a href="https://ok.example" target="_top">x</a>'],
  ];

  it.each(hostile)('%s keeps nothing outside the notes subset', (_name, md) => {
    const { tags, attrs, hrefs } = shape(markdownToSafeHtml(md));
    for (const tag of tags) expect(NOTES_TAGS).toContain(tag);
    for (const a of attrs) expect(['href', 'title', 'start']).toContain(a);
    for (const href of hrefs) expect(href).toMatch(/^(https?:|mailto:)/i);
  });

  it('keeps the text of a removed form as plain text', () => {
    const html = markdownToSafeHtml('<form><button>Войти</button></form>');
    expect(html).not.toMatch(/<(form|button)/i);
    expect(html).toContain('Войти');
  });

  it('whatever the document holds, only the subset comes out', () => {
    const piece = fc.constantFrom(
      '<form>',
      '</form>',
      '<input type="text">',
      '<button onclick="x()">',
      '<a href="javascript:x()">',
      '<a href="https://ok.example">',
      '<p style="color:red">',
      '<style>',
      '</style>',
      '<svg>',
      '<math>',
      '<noscript>',
      '<template>',
      '<!--',
      '-->',
      '"',
      "'",
      '>',
      '<',
      '**',
      '- ',
      '\n\n',
      '[a](',
      ')',
      'text',
    );
    fc.assert(
      fc.property(fc.array(piece, { maxLength: 30 }), (parts) => {
        const { tags, attrs, hrefs } = shape(markdownToSafeHtml(parts.join('')));
        for (const tag of tags) if (!NOTES_TAGS.has(tag)) return false;
        for (const a of attrs) if (!['href', 'title', 'start'].includes(a)) return false;
        // An empty target ("[a]()") points nowhere.
        return hrefs.every((h) => h === '' || /^(https?:|mailto:)/i.test(h));
      }),
      { numRuns: 300 },
    );
  });

  // A document from the network may be built to exhaust the parser: deep quotes overflow its
  // stack, deep raw markup makes the sanitiser's walk take minutes.
  it.each([
    ['quotes nested twenty thousand deep', `${'>'.repeat(20_000)} x`],
    ['markup nested fifty thousand deep', `${'<b>'.repeat(50_000)}x`],
    ['quotes with spaces between them', `${'> '.repeat(20_000)}x`],
  ])(
    '%s renders as bounded text',
    (_name, md) => {
      const html = markdownToSafeHtml(md);
      const box = document.createElement('div');
      box.innerHTML = html;
      let depth = 0;
      for (let el: Element | null = box; el?.firstElementChild; el = el.firstElementChild) depth++;
      expect(depth).toBeLessThanOrEqual(12);
      expect(box.textContent).toContain('x');
    },
    10_000,
  );

  it('shows raw markup as the text it is, never as elements', () => {
    const html = markdownToSafeHtml('Press <b>here</b> or <a href="https://ok.example">there</a>');
    const { tags } = shape(html);
    expect([...tags]).toEqual(['p']);
    expect(html).toContain('&lt;b&gt;here&lt;/b&gt;');
  });

  it('cuts a document longer than the notes can be', () => {
    const html = markdownToSafeHtml(`${'word '.repeat(100_000)}end`);
    expect(html.length).toBeLessThan(300_000);
    expect(html).not.toContain('end');
  });
});
