import { describe, expect, it } from 'vitest';
import { placePopover, placeSelectList } from './popover';
import { ancestorsOf, buildTree, descendantIds, flattenTree } from './tree';

const row = (id: string, parent_id: string | null = null, name = id) => ({ id, parent_id, name });
const shape = (nodes: ReturnType<typeof buildTree<ReturnType<typeof row>>>): unknown =>
  nodes.map((n) => (n.children.length ? [n.row.id, shape(n.children)] : n.row.id));
const byName = (a: { name: string }, b: { name: string }) => a.name.localeCompare(b.name);

describe('tree builder', () => {
  it('nests children under listed parents and shows orphans as roots', () => {
    const t = buildTree([row('b'), row('a'), row('a1', 'a'), row('o', 'deleted'), row('a2', 'a')], byName);
    expect(shape(t)).toEqual([['a', ['a1', 'a2']], 'b', 'o']);
    expect(flattenTree(t).map((n) => `${n.row.id}:${n.depth}`)).toEqual([
      'a:0',
      'a1:1',
      'a2:1',
      'b:0',
      'o:0',
    ]);
  });

  it('cuts cycles so every row appears exactly once', () => {
    const rows = [row('x', 'y'), row('y', 'x'), row('z', 'y'), row('self', 'self'), row('r')];
    const flat = flattenTree(buildTree(rows, byName)).map((n) => n.row.id);
    expect([...flat].sort()).toEqual(['r', 'self', 'x', 'y', 'z']);
    expect(new Set(flat).size).toBe(flat.length);
  });

  it('walks descendants and ancestors without looping on a cycle', () => {
    const rows = [
      row('a'),
      row('b', 'a'),
      row('c', 'b'),
      row('d', 'c'),
      row('loop1', 'loop2'),
      row('loop2', 'loop1'),
    ];
    expect([...descendantIds(rows, 'b')].sort()).toEqual(['b', 'c', 'd']);
    expect([...descendantIds(rows, 'loop1')].sort()).toEqual(['loop1', 'loop2']);
    const byId = new Map(rows.map((r) => [r.id, r]));
    expect(ancestorsOf(byId, byId.get('d')!).map((r) => r.id)).toEqual(['a', 'b', 'c']);
    expect(ancestorsOf(byId, byId.get('loop1')!).map((r) => r.id)).toEqual(['loop2']);
  });
});

describe('popover placement', () => {
  const vp = { width: 1000, height: 800 };
  const rect = (left: number, top: number, width = 200, height = 38) => ({
    left,
    top,
    width,
    height,
    right: left + width,
    bottom: top + height,
  });

  it('opens below with the anchor left edge when there is room', () => {
    expect(placePopover(rect(100, 100), vp, { width: 280, height: 320 })).toEqual({
      top: 142,
      left: 100,
      placement: 'below',
    });
  });

  it('near the right edge aligns the right sides; near the bottom opens above when that is roomier', () => {
    expect(placePopover(rect(900, 100, 90), vp, { width: 280, height: 320 }).left).toBe(990 - 280);
    expect(placePopover(rect(100, 700), vp, { width: 280, height: 320 })).toEqual({
      top: 700 - 4 - 320,
      left: 100,
      placement: 'above',
    });
    expect(placePopover(rect(0, 100, 50), { width: 200, height: 800 }, { width: 280, height: 10 }).left).toBe(
      8,
    );
  });

  it('the select list takes the trigger width and a height of 120 to its maximum', () => {
    expect(placeSelectList(rect(50, 100), vp, 240)).toEqual({
      top: 142,
      left: 50,
      width: 200,
      maxHeight: 240,
      placement: 'below',
    });
    const up = placeSelectList(rect(50, 700), vp, 240);
    expect(up).toMatchObject({ bottom: 104, maxHeight: 240, placement: 'above' });
    expect(placeSelectList(rect(50, 100), { width: 1000, height: 200 }, 240)).toMatchObject({
      placement: 'above',
      bottom: 104,
      maxHeight: 120,
    });
  });
});
