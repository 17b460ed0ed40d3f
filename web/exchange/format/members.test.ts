import { describe, expect, it } from 'vitest';
import { parseMember, topLevelMembers } from './members';

const bytes = (text: string) => new TextEncoder().encode(text);

describe('top-level members of a document text', () => {
  it('finds each member whatever its value holds, and parses only the one asked for', () => {
    const text =
      '{ "a" : {"x":[1,{"y":"}]"}],"z":"\\"{["}, "b":[[],{}], "c":"ё \\\\", "d":-1.5e3,"e":null ,"f":true}';
    const b = bytes(text);
    const members = topLevelMembers(b);
    expect([...(members?.keys() ?? [])]).toEqual(['a', 'b', 'c', 'd', 'e', 'f']);
    const whole = JSON.parse(text) as Record<string, unknown>;
    for (const key of ['a', 'b', 'c', 'd', 'e', 'f']) {
      expect(parseMember(b, members as Map<string, [number, number]>, key)).toEqual(whole[key]);
    }
    expect(parseMember(b, members as Map<string, [number, number]>, 'missing')).toBeUndefined();
  });

  it('keeps the last of a name given twice, as a whole parse does', () => {
    const b = bytes('{"k":1,"k":[2]}');
    expect(parseMember(b, topLevelMembers(b) as Map<string, [number, number]>, 'k')).toEqual([2]);
  });

  it.each([
    ['an array', '[1,2]'],
    ['an unclosed string', '{"a":"x}'],
    ['an unclosed object', '{"a":{"b":1}'],
    ['brackets that do not pair', '{"a":[1}]}'],
    ['a missing colon', '{"a" 1}'],
    ['a missing comma', '{"a":1 "b":2}'],
    ['text after the object', '{"a":1} x'],
    ['an empty value', '{"a":,"b":1}'],
    ['a name that is not a string', '{a:1}'],
    ['nothing', ''],
  ])('refuses %s', (_, text) => {
    expect(topLevelMembers(bytes(text))).toBeNull();
  });

  it('reads an empty object, and a member whose value is not JSON fails only when parsed', () => {
    expect(topLevelMembers(bytes(' {} '))?.size).toBe(0);
    const b = bytes('{"bad":[1,,2],"good":[3]}');
    const members = topLevelMembers(b) as Map<string, [number, number]>;
    expect(parseMember(b, members, 'good')).toEqual([3]);
    expect(() => parseMember(b, members, 'bad')).toThrow(SyntaxError);
  });
});
