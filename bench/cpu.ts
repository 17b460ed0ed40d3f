// CPU time of the benchmark's own process and of its children (the headless host), for the
// benches that print where a run's time went.
import { readdirSync, readFileSync } from 'node:fs';

/** CPU time of this process and of its children (the headless host) so far, in ms. */
export function cpuMs(): { page: number; host: number } {
  let host = 0;
  for (const task of readdirSync('/proc/self/task')) {
    let children = '';
    try {
      children = readFileSync(`/proc/self/task/${task}/children`, 'utf8');
    } catch {
      continue;
    }
    for (const pid of children.split(/\s+/).filter(Boolean)) {
      try {
        const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.split(' ') ?? [];
        host += (Number(fields[11]) + Number(fields[12])) * 10;
      } catch {
        // Gone already.
      }
    }
  }
  const own = process.cpuUsage();
  return { page: (own.user + own.system) / 1000, host };
}
