// The outline artwork comes as SVG element lists (path, circle, rect, line, ...); the registries keep
// every drawing as plain path data, so the icon views draw one kind of element.

type Attrs = Record<string, string | number | undefined>;
export type ArtworkNode = readonly (readonly [tag: string, attrs: Attrs])[];

const num = (a: Attrs, k: string, d = 0): number => {
  const v = a[k];
  return v === undefined ? d : Number(v);
};

function ellipse(cx: number, cy: number, rx: number, ry: number): string {
  return `M${cx - rx} ${cy}a${rx} ${ry} 0 1 0 ${2 * rx} 0a${rx} ${ry} 0 1 0 ${-2 * rx} 0`;
}

function rect(a: Attrs): string {
  const x = num(a, 'x');
  const y = num(a, 'y');
  const w = num(a, 'width');
  const h = num(a, 'height');
  let rx = a.rx === undefined ? num(a, 'ry') : num(a, 'rx');
  let ry = a.ry === undefined ? rx : num(a, 'ry');
  rx = Math.min(rx, w / 2);
  ry = Math.min(ry, h / 2);
  if (rx <= 0 || ry <= 0) return `M${x} ${y}h${w}v${h}h${-w}z`;
  return (
    `M${x + rx} ${y}h${w - 2 * rx}a${rx} ${ry} 0 0 1 ${rx} ${ry}v${h - 2 * ry}` +
    `a${rx} ${ry} 0 0 1 ${-rx} ${ry}h${-(w - 2 * rx)}a${rx} ${ry} 0 0 1 ${-rx} ${-ry}` +
    `v${-(h - 2 * ry)}a${rx} ${ry} 0 0 1 ${rx} ${-ry}z`
  );
}

function points(a: Attrs, close: boolean): string {
  const nums = String(a.points ?? '')
    .trim()
    .split(/[\s,]+/)
    .map(Number);
  let d = '';
  for (let i = 0; i + 1 < nums.length; i += 2) d += `${i === 0 ? 'M' : 'L'}${nums[i]} ${nums[i + 1]}`;
  return close ? `${d}z` : d;
}

/** Path data for each element of an artwork node. */
export function nodeToPaths(node: ArtworkNode): string[] {
  const out: string[] = [];
  for (const [tag, a] of node) {
    switch (tag) {
      case 'path':
        out.push(String(a.d));
        break;
      case 'circle':
        out.push(ellipse(num(a, 'cx'), num(a, 'cy'), num(a, 'r'), num(a, 'r')));
        break;
      case 'ellipse':
        out.push(ellipse(num(a, 'cx'), num(a, 'cy'), num(a, 'rx'), num(a, 'ry')));
        break;
      case 'rect':
        out.push(rect(a));
        break;
      case 'line':
        out.push(`M${num(a, 'x1')} ${num(a, 'y1')}L${num(a, 'x2')} ${num(a, 'y2')}`);
        break;
      case 'polyline':
        out.push(points(a, false));
        break;
      case 'polygon':
        out.push(points(a, true));
        break;
      default:
        throw new Error(`Unsupported icon element <${tag}>`);
    }
  }
  return out;
}
