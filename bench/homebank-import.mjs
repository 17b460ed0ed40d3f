// HomeBank's import of the same QIF the import bench reads, timed through its own dialog under
// Xvfb with xdotool: from "Next" on the file page to the account page (its parse), and from
// "Apply" to the dialog's end (its write into the open file, in memory: nothing is saved).
// Prints one RESULT line per size: {"row": "import qif N", "homebank": seconds}.
//   node bench/homebank-import.mjs [sizes, default 100000,10000]
// The clicks are at the places of HomeBank 5.6's windows on a bare X server (no window manager),
// each checked by the window's title before the next one.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startXvfb, waitFor } from '../e2e/harness.mjs';
import { qif } from './import-files.mjs';

const sizes = (process.argv[2] ?? '100000,10000').split(',').map(Number);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

function has(cmd) {
  try {
    execFileSync('sh', ['-c', `command -v ${cmd}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

async function importOnce(n) {
  const home = mkdtempSync(join(tmpdir(), 'quorva-homebank-'));
  // The only file in the folder the chooser opens on, so the first row is it.
  writeFileSync(join(home, 'bench.qif'), qif(n));
  const x = await startXvfb();
  const env = { ...process.env, HOME: home, DISPLAY: x.display, LANG: 'C.UTF-8', LANGUAGE: '' };
  const xdo = (...args) => execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim();
  const titled = (name) => {
    try {
      return xdo('search', '--name', `^${name}$`) !== '';
    } catch {
      return false;
    }
  };
  const click = (px, py) => xdo('mousemove', String(px), String(py), 'click', '1');
  const app = spawn('dbus-run-session', ['--', 'homebank'], { env, stdio: 'ignore', detached: true });
  try {
    await waitFor(() => titled('Welcome to HomeBank'), { what: 'the welcome window', timeoutMs: 60_000 });
    xdo('key', 'Escape');
    await waitFor(() => !titled('Welcome to HomeBank'), { what: 'the welcome window closed' });
    await sleep(500);
    click(19, 12); // File
    await sleep(500);
    click(58, 164); // Import…
    await sleep(2000); // the file chooser
    click(215, 83); // the first file
    click(1046, 798); // Open
    await sleep(1500);
    const parse0 = performance.now();
    click(773, 456); // Next: the file is read
    await waitFor(() => titled('Account 1'), {
      what: 'the account page',
      timeoutMs: 1_200_000,
      intervalMs: 20,
    });
    const parse = performance.now() - parse0;
    click(999, 456); // Next
    await waitFor(() => titled('Confirmation'), { what: 'the confirmation page', timeoutMs: 60_000 });
    await sleep(500);
    const apply0 = performance.now();
    click(999, 456); // Apply
    await waitFor(() => !titled('Confirmation'), {
      what: 'the applied import',
      timeoutMs: 1_200_000,
      intervalMs: 20,
    });
    const apply = performance.now() - apply0;
    return { parse: parse / 1000, apply: apply / 1000 };
  } finally {
    try {
      process.kill(-app.pid, 'SIGTERM');
    } catch {}
    await x.stop();
  }
}

if (!has('homebank') || !has('xdotool')) {
  console.log('homebank or xdotool not installed: skipped');
} else {
  console.log(`load average at start: ${load()}`);
  for (const n of sizes) {
    const r = await importOnce(n);
    const seconds = r.parse + r.apply;
    console.log(
      `HomeBank import of ${n.toLocaleString('en')} QIF rows: ${seconds.toFixed(2)} s (read ${r.parse.toFixed(2)} s, apply ${r.apply.toFixed(2)} s); load ${load()}`,
    );
    console.log(
      `RESULT ${JSON.stringify({ row: `import qif ${n}`, homebank: seconds, ...r, load: load() })}`,
    );
  }
}
