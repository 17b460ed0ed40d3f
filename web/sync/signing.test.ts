import { describe, expect, test, vi } from 'vitest';
import { packEnvelope, unpackEnvelope } from './envelope';
import { annaOwnsBorisEdits, envelopeAt, MemoryBook, MemoryStorage } from './memory-harness';
import type { Envelope } from './protocol';
import {
  newDeviceSecret,
  signBlob,
  signBlobAsync,
  signerFromSecret,
  signerOf,
  signerOfAsync,
  splitSigned,
} from './signing';

const anna = signerFromSecret(newDeviceSecret());
const boris = signerFromSecret(newDeviceSecret());

const envelope = (seq: number, extra: Partial<Envelope> = {}): Envelope => ({
  envelope_version: 1,
  envelope_seq: seq,
  device_id: 'dev-a',
  actor_member_id: 'anna',
  previous_hash: '',
  events: [
    {
      id: 'e1',
      hlc: '0000018c00000000:0000:dev-a000',
      kind: 'upsert',
      table: 'tag',
      row_id: 't1',
      fields: { name: 'x' },
      field_clocks: {},
    },
  ],
  ...extra,
});

describe('a signature as a trailing key', () => {
  // A reader that knows nothing of signatures keeps the trailing key as any unknown one.
  test('an envelope with the trailing key is applied by a reader that does not check it', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = new MemoryStorage();
    const owner = new MemoryBook('dev-a');
    annaOwnsBorisEdits(owner);
    owner.edit('tag', 'rent', { name: 'Аренда' });
    await owner.engine(storage, { actorMemberId: 'anna' }).push();
    // The stored envelope re-signed with the key at its end, its index entry following it.
    const uri = 'events/0000000001.evt';
    const signed = signBlob('envelope', 'book-1', storage.blobs.get(uri) as Uint8Array, anna);
    storage.blobs.set(uri, signed);
    const manifest = JSON.parse(storage.manifest?.text as string);
    const { hashBytes } = await import('./envelope');
    manifest.events_index[0].plaintext_hash = hashBytes(signed);
    manifest.events_index[0].size_bytes = signed.byteLength;
    storage.manifest = { text: JSON.stringify(manifest), etag: (storage.manifest?.etag ?? 0) + 1 };
    const reader = new MemoryBook('dev-b');
    annaOwnsBorisEdits(reader);
    await reader.engine(storage, { actorMemberId: 'boris' }).pull();
    expect(reader.live()['tag:rent']).toEqual({ name: 'Аренда' });
    expect(envelopeAt(storage, 1).events).toHaveLength(1);
  });

  test('it verifies over the bytes before it, for that book and kind only', async () => {
    const blob = packEnvelope(envelope(3)).blob;
    const signed = signBlob('envelope', 'book-1', blob, anna);
    expect(signed.byteLength - blob.byteLength).toBe(105);
    // WebCrypto's signature, where it signs, is the same bytes.
    expect(await signBlobAsync('envelope', 'book-1', blob, anna)).toEqual(signed);
    expect(unpackEnvelope(signed, { seq: 3 }).events).toHaveLength(1);
    expect(signerOf('envelope', 'book-1', signed, [boris.publicKey, anna.publicKey])).toBe(anna.publicKey);
    expect(signerOf('envelope', 'book-2', signed, [anna.publicKey])).toBeNull();
    expect(signerOf('snapshot', 'book-1', signed, [anna.publicKey])).toBeNull();
    expect(signerOf('envelope', 'book-1', blob, [anna.publicKey])).toBeNull();
  });

  const text = (b: Uint8Array) => new TextDecoder().decode(b);
  const bytes = (s: string) => new TextEncoder().encode(s);
  const good = text(signBlob('envelope', 'book-1', packEnvelope(envelope(3)).blob, anna));
  test.each([
    ['a byte of the body changed', good.replace('"x"', '"y"')],
    ['the signature cut short', good.replace(/..="}$/, '="}')],
    ['a space before the closing brace', good.replace(/"}$/, '" }')],
    ['text after the object', `${good}\n`],
    ['no signature key at the end', good.replace(',"sig":', ',"gis":')],
    ['the signature not base64', good.replace(/.{4}="}$/, '!!!!="}')],
    ['as signed', good],
  ])('%s: which key verifies it, on both ways of verifying', async (why, blob) => {
    const expected = why === 'as signed' ? anna.publicKey : null;
    expect(signerOf('envelope', 'book-1', bytes(blob), [boris.publicKey, anna.publicKey])).toBe(expected);
    expect(await signerOfAsync('envelope', 'book-1', bytes(blob), [boris.publicKey, anna.publicKey])).toBe(
      expected,
    );
  });

  test('a key that is no key verifies nothing', () => {
    const signed = bytes(good);
    expect(splitSigned(signed)).not.toBeNull();
    expect(signerOf('envelope', 'book-1', signed, [`${'A'.repeat(43)}=`, 'not a key', ''])).toBeNull();
  });

  test('a signer shows only its public key when logged', () => {
    expect(JSON.stringify({ anna })).toBe(JSON.stringify({ anna: { publicKey: anna.publicKey } }));
  });
});
