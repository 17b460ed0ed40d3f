// HomeBank's import of the same QIF the import bench reads, timed through its own dialog under
// Xvfb with xdotool: from "Next" on the file page to the account page (its parse), from "Next"
// there to the confirmation page, and from "Apply" to the dialog's end (its write into the open
// file, in memory: nothing is saved), each to the last moment HomeBank's process used the CPU
// (sampled from /proc every 10 ms); the pauses between the clicks are left out.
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

// HomeBank's own process below dbus-run-session.
function homebankPid(parent) {
  for (let i = 0; i < 100; i++) {
    const children = readFileSync(`/proc/${parent}/task/${parent}/children`, 'utf8').trim().split(/\s+/);
    for (const child of children.filter(Boolean)) {
      if (readFileSync(`/proc/${child}/comm`, 'utf8').trim() === 'homebank') return Number(child);
    }
  }
  throw new Error('no homebank process below dbus-run-session');
}
const cpuTicks = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
};
// The moment the process last used the CPU, once it has used none for a second.
async function idleSince(pid) {
  let ticks = cpuTicks(pid);
  let last = performance.now();
  while (performance.now() - last < 1000) {
    await sleep(10);
    const now = cpuTicks(pid);
    if (now !== ticks) {
      ticks = now;
      last = performance.now();
    }
  }
  // A tick is counted up to 10 ms after the work it counts.
  return last;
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
    const pid = homebankPid(app.pid);
    const parse0 = performance.now();
    click(773, 456); // Next: the file is read
    await waitFor(() => titled('Account 1'), {
      what: 'the account page',
      timeoutMs: 1_200_000,
      intervalMs: 20,
    });
    // The page shows before its list of read rows is filled: its end is HomeBank's last busy moment.
    const parse = (await idleSince(pid)) - parse0;
    // Next: HomeBank matches the read rows against the open file's before its last page.
    const match0 = performance.now();
    click(999, 456);
    await waitFor(() => titled('Confirmation'), {
      what: 'the confirmation page',
      timeoutMs: 1_200_000,
      intervalMs: 20,
    });
    const match = (await idleSince(pid)) - match0;
    const apply0 = performance.now();
    click(999, 456); // Apply
    await waitFor(() => !titled('Confirmation'), {
      what: 'the applied import',
      timeoutMs: 1_200_000,
      intervalMs: 20,
    });
    const apply = (await idleSince(pid)) - apply0;
    return { parse: parse / 1000, match: match / 1000, apply: apply / 1000 };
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
    const seconds = r.parse + r.match + r.apply;
    console.log(
      `HomeBank import of ${n.toLocaleString('en')} QIF rows: ${seconds.toFixed(2)} s (read ${r.parse.toFixed(2)} s, the pages after it ${r.match.toFixed(2)} s, apply ${r.apply.toFixed(2)} s); load ${load()}`,
    );
    console.log(
      `RESULT ${JSON.stringify({ row: `import qif ${n}`, homebank: seconds, ...r, load: load() })}`,
    );
  }
}
