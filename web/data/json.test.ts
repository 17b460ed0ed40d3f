import { expect, it } from 'vitest';
import { parseJsonObject } from './json';

it.each([
  ['{"a":1}', { a: 1 }],
  ['[1,2]', null],
  ['"text"', null],
  ['null', null],
  ['{broken', null],
  ['', null],
  [null, null],
  [42, null],
])('reads %j as %j', (text, expected) => {
  expect(parseJsonObject(text)).toEqual(expected);
});
