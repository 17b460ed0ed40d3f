// The cloud stand-in for end-to-end runs: its TypeScript source, types stripped, loaded into the
// test process, so the tests hold its hooks (mailed codes, users, faults) directly.
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { ed25519 } from '@noble/curves/ed25519.js';
import ts from 'typescript';
import { repoRoot } from './harness.mjs';

let loaded;

/** Starts a stand-in on 127.0.0.1; `url` is what the page is pointed at. */
export async function startStandin(options = {}) {
  loaded ??= (async () => {
    const source = readFileSync(join(repoRoot, 'tools', 'cloud-standin', 'server.ts'), 'utf8');
    const { outputText } = ts.transpileModule(source, {
      compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
    });
    const file = join(mkdtempSync(join(tmpdir(), 'quorva-standin-')), 'server.mjs');
    writeFileSync(file, outputText);
    return import(pathToFileURL(file).href);
  })();
  const { startCloudStandin } = await loaded;
  return startCloudStandin(options);
}

/** Points the page at the stand-in; read only while WebDriver drives the page. */
export const pointAtStandin = (session, url) =>
  session.execute('sessionStorage.setItem(arguments[0], arguments[1]);', ['quorva.e2e.api-base', url]);

const hlcAt = (ms, device) =>
  `${ms.toString(16).padStart(16, '0')}:0000:${device.slice(0, 8).padStart(8, '0')}`;

/** One envelope more in a book's log, as a device writes it: `fields` of the book's own row at `at`. */
/** `signWith`: the base64 device key of the member named, where its key is bound: the envelope then carries her signature. */
export function appendEnvelope(cloud, bookId, { device, actor, at, fields, signWith }) {
  const book = cloud.hooks.books.get(bookId);
  const manifest = JSON.parse(book.manifest.text);
  const last = manifest.events_index.at(-1);
  const seq = manifest.head_seq + 1;
  const hlc = hlcAt(at, 'c0ffee00');
  const envelope = {
    envelope_version: 1,
    envelope_seq: seq,
    device_id: device,
    actor_member_id: actor,
    previous_hash: last && last.seq === manifest.head_seq ? last.plaintext_hash : '',
    events: [
      {
        id: `e2e-${randomBytes(6).toString('hex')}`,
        hlc,
        kind: 'upsert',
        table: 'book',
        row_id: bookId,
        fields,
        field_clocks: Object.fromEntries(Object.keys(fields).map((f) => [f, hlc])),
      },
    ],
  };
  let text = JSON.stringify(envelope);
  if (signWith) {
    const body = text.slice(0, -1);
    const message = new TextEncoder().encode(`quorva-envelope\n${bookId}\n${body}`);
    const sig = ed25519.sign(message, Buffer.from(signWith, 'base64'));
    text = `${body},"sig":"ed25519:${Buffer.from(sig).toString('base64')}"}`;
  }
  const blob = new TextEncoder().encode(text);
  const uri = `events/${String(seq).padStart(10, '0')}.evt`;
  book.blobs.set(uri, blob);
  const entry = {
    seq,
    uri,
    device_id: device,
    size_bytes: blob.byteLength,
    hlc_min: hlc,
    hlc_max: hlc,
    event_count: 1,
    plaintext_hash: createHash('sha256').update(blob).digest('hex'),
  };
  const next = { ...manifest, head_seq: seq, events_index: [...manifest.events_index, entry] };
  book.manifest = { text: JSON.stringify(next), etag: randomBytes(8).toString('hex') };
  book.version += 1;
}
