import { describe, expect, it } from 'vitest';
import { roundHalfUp, signedAmount } from './shared';

describe('shared helpers', () => {
  it('signs by kind and rounds halves up', () => {
    expect([signedAmount('expense', 5), signedAmount('expense', -5), signedAmount('income', -5)]).toEqual([
      -5, -5, 5,
    ]);
    expect([roundHalfUp(0.5), roundHalfUp(-0.5), roundHalfUp(-1.5), roundHalfUp(2.4)]).toEqual([1, 0, -1, 2]);
  });
});
