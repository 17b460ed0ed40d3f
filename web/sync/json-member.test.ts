import fc from 'fast-check';
import { describe, expect, test } from 'vitest';
import { topLevelMember } from './json-member';

const KEY = 'sync_field_clocks';

describe('topLevelMember', () => {
  test('reads the member JSON.parse reads, and nothing nested or inside a string', () => {
    fc.assert(
      fc.property(
        fc.dictionary(fc.string(), fc.jsonValue()),
        fc.option(fc.jsonValue(), { nil: undefined }),
        fc.nat(),
        (rest, value, place) => {
          const entries = Object.entries(rest).filter(([k]) => k !== KEY);
          // The key also nested, and as a text, where it must not be found.
          entries.push(['nested', { [KEY]: [1, 2] }], ['text', `,"${KEY}":1`]);
          if (value !== undefined) entries.splice(place % (entries.length + 1), 0, [KEY, value]);
          const text = JSON.stringify(Object.fromEntries(entries), null, place % 2 === 0 ? undefined : 2);
          const found = topLevelMember(text, KEY);
          if (value === undefined) expect(found).toBeNull();
          else expect(JSON.parse(found as string)).toEqual(JSON.parse(text)[KEY]);
        },
      ),
    );
  });

  test.each([
    ['written twice', `{"${KEY}":{"a":1},"x":2,"${KEY}":{"a":9}}`],
    ['written with an escape', `{"sync\\u005ffield_clocks":{"a":9}}`],
    ['a container closed in the wrong kind', `{"x":[{"a":1]},"${KEY}":{"a":1}}`],
    ['a string closed early', `{"x":"abc,"${KEY}":{"a":1}}`],
    ['text after the object', `{"${KEY}":{"a":1}} {"${KEY}":{"a":9}}`],
    ['no object', `[{"${KEY}":1}]`],
  ])('refuses a document with %s', (_, text) => {
    expect(() => topLevelMember(text, KEY)).toThrow(SyntaxError);
  });
});
