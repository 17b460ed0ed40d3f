import { describe, expect, it } from 'vitest';
import { escapeLike } from './search';

describe('escapeLike', () => {
  it('puts one backslash before each %, _ and \\ and changes nothing else', () => {
    expect(escapeLike('50% off_now\\x')).toBe('50\\% off\\_now\\\\x');
    expect(escapeLike('кафе [x] *')).toBe('кафе [x] *');
  });
});
