// The processes of one window: the executable started for its runtime folder and everything it
// started (web, network and sandbox processes), each with its kind.
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';

const kindOf = (exe) =>
  exe.endsWith('/quorva')
    ? 'host'
    : exe.endsWith('WebKitWebProcess')
      ? 'web'
      : exe.endsWith('WebKitNetworkProcess')
        ? 'network'
        : 'other';

export function windowProcesses(runtimeDir) {
  const parent = new Map();
  const roots = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(name, stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!readlinkSync(`/proc/${name}/exe`).endsWith('/quorva')) continue;
      const env = readFileSync(`/proc/${name}/environ`, 'utf8').split('\0');
      if (env.includes(`XDG_RUNTIME_DIR=${runtimeDir}`)) roots.push(name);
    } catch {
      // Gone, or not ours.
    }
  }
  const all = new Set(roots);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, ppid] of parent) {
      if (all.has(ppid) && !all.has(pid)) {
        all.add(pid);
        grew = true;
      }
    }
  }
  return [...all].flatMap((pid) => {
    try {
      return [{ pid, kind: kindOf(readlinkSync(`/proc/${pid}/exe`)) }];
    } catch {
      return [];
    }
  });
}
