// A small pull scanner for the XML parts of a spreadsheet: elements, attributes and text, with
// no entity expansion beyond the predefined ones, so a crafted part cannot grow or recurse.

export interface XmlHandler {
  open(name: string, attrs: string, selfClosing: boolean): void;
  close(name: string): void;
  /** Text between tags, as indexes into the scanned text (still escaped) or a CDATA section. */
  text(start: number, end: number, cdata: boolean): void;
  /** How far the scan has come, now and then on a long part. */
  progress?(done: number, total: number): void;
}

const PROGRESS_EVERY = 1 << 20;

export class XmlSyntaxError extends Error {
  override name = 'XmlSyntaxError';
}

const localName = (qname: string): string => {
  const colon = qname.indexOf(':');
  return colon < 0 ? qname : qname.slice(colon + 1);
};

export function scanXml(xml: string, handler: XmlHandler): void {
  const n = xml.length;
  let i = 0;
  let reported = 0;
  while (i < n) {
    if (handler.progress && i - reported >= PROGRESS_EVERY) {
      reported = i;
      handler.progress(i, n);
    }
    const lt = xml.indexOf('<', i);
    if (lt < 0) {
      handler.text(i, n, false);
      return;
    }
    if (lt > i) handler.text(i, lt, false);
    const c = xml.charCodeAt(lt + 1);
    if (c === 63) {
      const end = xml.indexOf('?>', lt + 2);
      if (end < 0) throw new XmlSyntaxError('незакрытая инструкция');
      i = end + 2;
      continue;
    }
    if (c === 33) {
      if (xml.startsWith('<!--', lt)) {
        const end = xml.indexOf('-->', lt + 4);
        if (end < 0) throw new XmlSyntaxError('незакрытый комментарий');
        i = end + 3;
      } else if (xml.startsWith('<![CDATA[', lt)) {
        const end = xml.indexOf(']]>', lt + 9);
        if (end < 0) throw new XmlSyntaxError('незакрытый CDATA');
        handler.text(lt + 9, end, true);
        i = end + 3;
      } else {
        // A document type declaration: skipped, its entities are never expanded.
        const end = xml.indexOf('>', lt + 2);
        if (end < 0) throw new XmlSyntaxError('незакрытое объявление');
        i = end + 1;
      }
      continue;
    }
    // The tag's end, skipping ">" inside quoted attribute values.
    let j = lt + 1;
    let quote = 0;
    for (; j < n; j++) {
      const ch = xml.charCodeAt(j);
      if (quote !== 0) {
        if (ch === quote) quote = 0;
      } else if (ch === 34 || ch === 39) quote = ch;
      else if (ch === 62) break;
    }
    if (j >= n) throw new XmlSyntaxError('незакрытый тег');
    if (c === 47) {
      handler.close(localName(xml.slice(lt + 2, j).trim()));
    } else {
      const selfClosing = xml.charCodeAt(j - 1) === 47;
      const inner = xml.slice(lt + 1, selfClosing ? j - 1 : j);
      let k = 0;
      while (k < inner.length && !isSpace(inner.charCodeAt(k))) k++;
      handler.open(localName(inner.slice(0, k)), inner.slice(k), selfClosing);
      if (selfClosing) handler.close(localName(inner.slice(0, k)));
    }
    i = j + 1;
  }
}

const isSpace = (c: number) => c === 32 || c === 9 || c === 10 || c === 13;

/** Attributes by local name (prefixes dropped), values unescaped. */
export function parseAttrs(attrs: string): Record<string, string> {
  const out: Record<string, string> = {};
  const re = /([^\s=]+)\s*=\s*(?:"([^"]*)"|'([^']*)')/g;
  for (let m = re.exec(attrs); m; m = re.exec(attrs)) {
    out[localName(m[1] as string)] = unescapeXml(m[2] ?? m[3] ?? '');
  }
  return out;
}

const NAMED: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

export function unescapeXml(s: string): string {
  if (s.indexOf('&') < 0) return s;
  return s.replace(/&(#x[0-9a-fA-F]+|#[0-9]+|[a-z]+);/g, (all, e: string) => {
    if (e[0] === '#') {
      const code = e[1] === 'x' ? Number.parseInt(e.slice(2), 16) : Number.parseInt(e.slice(1), 10);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : '';
    }
    return NAMED[e] ?? all;
  });
}
