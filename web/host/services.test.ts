import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join as joinPath } from 'node:path';
import { describe, expect, it } from 'vitest';
import { openExternalUrl } from './app-commands';
import { base64ToBytes, bytesToBase64 } from './bytes';
import { getCurrent } from './deep-link';
import { open, save } from './dialog';
import { emit, listen } from './event';
import * as fs from './fs';
import { invoke } from './invoke';
import * as path from './path';
import { open as shellOpen } from './shell';
import { headlessHost, restartHeadlessHost } from './testing';

describe('Base64 bytes', () => {
  it('round-trips every byte value and large buffers', () => {
    const all = Uint8Array.from({ length: 256 }, (_, i) => i);
    expect(base64ToBytes(bytesToBase64(all))).toEqual(all);
    const big = new Uint8Array(200_000).map((_, i) => (i * 7) % 256);
    expect(base64ToBytes(bytesToBase64(big))).toEqual(big);
  });
});

describe('host services through the headless host', () => {
  it('reads and writes inside the application folders only', async () => {
    const host = headlessHost();
    const local = await path.appLocalDataDir();
    expect(local).toBe(joinPath(host.dataHome, 'Quorva'));
    const dir = await path.join(local, 'attachments', 'book-1');
    await fs.mkdir(dir, { recursive: true });
    const file = await path.join(dir, 'a.bin');
    const bytes = Uint8Array.from([0, 1, 2, 254, 255]);
    await fs.writeFile(file, bytes);
    expect(await fs.readFile(file)).toEqual(bytes);
    expect(await fs.size(file)).toBe(5);
    expect(await fs.readDir(dir)).toEqual([
      { name: 'a.bin', isDirectory: false, isFile: true, isSymlink: false },
    ]);
    await fs.remove(file);
    expect(await fs.exists(file)).toBe(false);

    const outside = joinPath(host.root, '.bashrc');
    await expect(fs.readTextFile(outside)).rejects.toThrow(
      `path not allowed: ${outside} is outside the application's folders`,
    );
    await expect(fs.writeTextFile(`${local}/../../.profile`, 'x')).rejects.toThrow(/^path not allowed: /);
  });

  it('grants the files a scripted dialog picks', async () => {
    const root = mkdtempSync(joinPath(tmpdir(), 'quorva-dialog-'));
    const picked = joinPath(root, 'import.csv');
    writeFileSync(picked, 'a;b\r\n');
    const answers = joinPath(root, 'answers.json');
    writeFileSync(answers, JSON.stringify({ open: [picked], save: null }));
    await restartHeadlessHost({ env: { QUORVA_DIALOG_SCRIPT: answers } });
    await expect(fs.readTextFile(picked)).rejects.toThrow(/^path not allowed/);
    const chosen = await open({
      title: 'Импорт',
      filters: [{ name: 'CSV', extensions: ['csv', 'txt'] }],
    });
    expect(chosen).toBe(picked);
    expect(await fs.readTextFile(picked)).toBe('a;b\r\n');
    expect(await save({ defaultPath: 'report.xlsx' })).toBeNull();
    await restartHeadlessHost();
    await expect(open()).rejects.toThrow(
      'dialog failed: the headless host has no window to show a dialog in',
    );
    rmSync(root, { recursive: true, force: true });
  });

  it('answers events, deep links, refusals and bad arguments', async () => {
    headlessHost();
    const seen: unknown[] = [];
    const unlisten = await listen('books:changed', (p) => seen.push(p));
    await emit('books:changed', { id: 7 });
    await invoke('plugin:app|version');
    expect(seen).toEqual([{ id: 7 }]);
    unlisten();
    expect(await getCurrent()).toBeNull();
    await expect(shellOpen('/etc/passwd')).rejects.toThrow(/is not allowed by the open scope/);
    await expect(openExternalUrl('mailto:a@b.c')).rejects.toThrow('scheme `mailto` is not allowed');
    await expect(invoke('plugin:window|set_size', {})).rejects.toThrow(
      'command plugin:window|set_size not allowed: not in the permission manifest',
    );
    await expect(invoke('plugin:fs|exists', {})).rejects.toThrow(
      'invalid args `path` for command `plugin:fs|exists`: command plugin:fs|exists missing required key path',
    );
  });
});
