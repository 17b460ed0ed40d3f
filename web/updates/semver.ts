// Semantic-version order of release texts; what is not a version sorts below every version.

interface Version {
  nums: [number, number, number];
  pre: (number | string)[] | null;
}

const VERSION = /^(\d+)\.(\d+)\.(\d+)(?:-([0-9A-Za-z.-]+))?$/;

export function parseSemver(text: string): Version | null {
  const m = VERSION.exec(text.trim());
  if (!m) return null;
  const nums = [Number(m[1]), Number(m[2]), Number(m[3])] as [number, number, number];
  if (!nums.every(Number.isSafeInteger)) return null;
  const pre = m[4] === undefined ? null : m[4].split('.').map((id) => (/^\d+$/.test(id) ? Number(id) : id));
  return { nums, pre };
}

const plain = (a: string, b: string): -1 | 0 | 1 => (a < b ? -1 : a > b ? 1 : 0);

function compareIds(a: number | string, b: number | string): -1 | 0 | 1 {
  if (typeof a === 'number' && typeof b === 'number') return a < b ? -1 : a > b ? 1 : 0;
  if (typeof a === 'number') return -1;
  if (typeof b === 'number') return 1;
  return plain(a, b);
}

export function compareSemver(a: string, b: string): -1 | 0 | 1 {
  const va = parseSemver(a);
  const vb = parseSemver(b);
  if (!va && !vb) return plain(a, b);
  if (!va) return -1;
  if (!vb) return 1;
  for (let i = 0; i < 3; i++) {
    const x = va.nums[i] as number;
    const y = vb.nums[i] as number;
    if (x !== y) return x < y ? -1 : 1;
  }
  if (!va.pre && !vb.pre) return 0;
  if (!va.pre) return 1;
  if (!vb.pre) return -1;
  const n = Math.min(va.pre.length, vb.pre.length);
  for (let i = 0; i < n; i++) {
    const c = compareIds(va.pre[i] as number | string, vb.pre[i] as number | string);
    if (c !== 0) return c;
  }
  return va.pre.length === vb.pre.length ? 0 : va.pre.length < vb.pre.length ? -1 : 1;
}
