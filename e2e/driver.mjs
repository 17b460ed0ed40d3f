// Page actions the end-to-end tests share: keyboard strokes, elements, the page's own SQL and its
// automation handle, each over a WebDriver session of the harness.
import assert from 'node:assert/strict';

export const CTRL = '\uE009';
export const ENTER = '\uE007';

/** Sends keys to the focused element the way a keyboard does; a stroke is a string or {mods, key}. */
export async function keys(s, ...strokes) {
  const actions = [];
  for (const k of strokes) {
    if (typeof k === 'string') {
      for (const ch of k) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
    } else {
      // A chord: modifiers down, key, modifiers up.
      for (const m of k.mods) actions.push({ type: 'keyDown', value: m });
      actions.push({ type: 'keyDown', value: k.key }, { type: 'keyUp', value: k.key });
      for (const m of [...k.mods].reverse()) actions.push({ type: 'keyUp', value: m });
    }
  }
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await s.cmd('DELETE', '/actions');
}

/** The page's own select on its database; fails the test on an error answer. */
export async function sqlSelect(s, query, values = []) {
  const r = await s.hostCommand('plugin:sql|select', { db: 'sqlite:quorva.sqlite', query, values });
  assert.ok(r.ok, JSON.stringify(r));
  return r.ok;
}

/** Calls the page's automation handle under WebDriver (`cloud.x` for its cloud sync); answers {ok} or {error}. */
export function automation(s, path, ...args) {
  return s.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [path, args] = [arguments[0], arguments[1]];
     const handle = window.__quorvaAutomation;
     const [owner, name] = path.includes('.') ? [handle.cloud, path.split('.')[1]] : [handle, path];
     Promise.resolve(owner[name](...args)).then((ok) => done({ ok: ok ?? null }), (e) => done({ error: String(e?.message ?? e) }));`,
    [path, args],
  );
}
