import { describe, expect, it } from 'vitest';
import { pluralRu, roundHalfUp, signedAmount } from './shared';

describe('shared helpers', () => {
  it.each([
    [1, 'операция'],
    [2, 'операции'],
    [5, 'операций'],
    [11, 'операций'],
    [12, 'операций'],
    [21, 'операция'],
    [22, 'операции'],
    [111, 'операций'],
    [-3, 'операции'],
    [0, 'операций'],
  ])('pluralRu(%i)', (n, form) => {
    expect(pluralRu(n, ['операция', 'операции', 'операций'])).toBe(form);
  });

  it('signs by kind and rounds halves up', () => {
    expect([signedAmount('expense', 5), signedAmount('expense', -5), signedAmount('income', -5)]).toEqual([
      -5, -5, 5,
    ]);
    expect([roundHalfUp(0.5), roundHalfUp(-0.5), roundHalfUp(-1.5), roundHalfUp(2.4)]).toEqual([1, 0, -1, 2]);
  });
});
