// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createDispatcher, isEditableTarget, parseHotkey, SEQUENCE_TIMEOUT_MS } from './hotkeys';

function press(key: string, opts: Partial<KeyboardEventInit> = {}, target: EventTarget = document.body) {
  const e = new KeyboardEvent('keydown', { key, cancelable: true, ...opts });
  Object.defineProperty(e, 'target', { value: target });
  return e;
}

function setup() {
  vi.useFakeTimers();
  const d = createDispatcher();
  const hits: string[] = [];
  const reg = (keys: string | string[], name: string, allowInEditable = false) =>
    d.registry.add({ ...parseHotkey(keys), handler: () => hits.push(name), opts: { allowInEditable } });
  reg('n', 'new');
  reg('/', 'search');
  reg(['g', 's'], 'summary');
  reg(['g', 'o'], 'diary');
  reg('mod+k', 'palette', true);
  reg('mod+q', 'quit', true);
  reg('mod+w', 'close', true);
  return { d, hits };
}

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('hot keys', () => {
  it('parses modifier combinations and sequences', () => {
    expect(parseHotkey('Mod + Shift + K')).toEqual({
      combo: [],
      modCombo: { mods: { mod: true, ctrl: false, meta: false, alt: false, shift: true }, key: 'k' },
    });
    expect(parseHotkey('+').combo).toEqual(['+']);
    expect(parseHotkey(['G', 'S']).combo).toEqual(['g', 's']);
  });

  it.each([
    ['g then s outside a field', [['g'], ['s']], false, ['summary']],
    ['g then s inside a field', [['g'], ['s']], true, []],
    ['n inside a field only types', [['n']], true, []],
    ['mod+k inside a field', [['k', { ctrlKey: true }]], true, ['palette']],
    ['meta+k counts as mod+k', [['k', { metaKey: true }]], false, ['palette']],
    ['ctrl+shift+k is not mod+k', [['k', { ctrlKey: true, shiftKey: true }]], false, []],
    [
      'a Cyrillic layout: N, G S, G O, Ctrl+K and "/" by their physical keys',
      [
        ['т', { code: 'KeyN' }],
        ['п', { code: 'KeyG' }],
        ['ы', { code: 'KeyS' }],
        ['п', { code: 'KeyG' }],
        ['щ', { code: 'KeyJ' }],
        ['п', { code: 'KeyG' }],
        ['щ', { code: 'KeyO' }],
        ['л', { ctrlKey: true, code: 'KeyK' }],
        ['.', { code: 'Slash' }],
      ],
      false,
      ['new', 'summary', 'diary', 'palette', 'search'],
    ],
    ['a Cyrillic letter without its physical key stays quiet', [['т'], ['л', { ctrlKey: true }]], false, []],
    ['"/" wherever the layout produces it', [['/']], false, ['search']],
    ['"/" as a German layout gives it, with Shift+7', [['/', { code: 'Digit7' }]], false, ['search']],
    [
      'a Latin layout goes by its letters: AZERTY Ctrl+A and Ctrl+Z (on Q and W) are no quit or close',
      [
        ['a', { ctrlKey: true, code: 'KeyQ' }],
        ['z', { ctrlKey: true, code: 'KeyW' }],
        ['q', { ctrlKey: true, code: 'KeyA' }],
      ],
      true,
      ['quit'],
    ],
    ['a modifier press drops the pending first key', [['g'], ['x', { ctrlKey: true }], ['s']], false, []],
  ] as const)('%s', (_name, presses, inField, expected) => {
    const { d, hits } = setup();
    const input = document.createElement('input');
    document.body.append(input);
    for (const [key, opts] of presses as readonly (readonly [string, KeyboardEventInit?])[]) {
      d.handle(press(key, opts ?? {}, inField ? input : document.body));
    }
    expect(hits).toEqual(expected);
  });

  it('forgets the first key of a sequence after two seconds', () => {
    const { d, hits } = setup();
    d.handle(press('g'));
    vi.advanceTimersByTime(SEQUENCE_TIMEOUT_MS + 1);
    d.handle(press('s'));
    expect(hits).toEqual([]);
    d.handle(press('g'));
    vi.advanceTimersByTime(SEQUENCE_TIMEOUT_MS - 100);
    d.handle(press('o'));
    expect(hits).toEqual(['diary']);
  });

  it('suppresses the default only of a press that ran something, and survives a failing handler', () => {
    const d = createDispatcher();
    d.registry.add({
      ...parseHotkey('n'),
      handler: () => {
        throw new Error('boom');
      },
      opts: {},
    });
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const ran = press('n');
    d.handle(ran);
    expect(ran.defaultPrevented).toBe(true);
    const other = press('x');
    d.handle(other);
    expect(other.defaultPrevented).toBe(false);
    spy.mockRestore();
  });

  it('tells editable targets apart', () => {
    const area = document.createElement('textarea');
    const div = document.createElement('div');
    div.setAttribute('contenteditable', 'true');
    expect([isEditableTarget(area), isEditableTarget(div), isEditableTarget(document.body)]).toEqual([
      true,
      true,
      false,
    ]);
  });
});
