import { describe, expect, it } from 'vitest';
import { invitedMemberName } from './family';

describe('invitedMemberName', () => {
  it.each([
    ['editor', [], 'Редактор'],
    ['editor', ['Анна', 'Редактор'], 'Редактор 2'],
    ['editor', ['Редактор', 'Редактор 2', null], 'Редактор 3'],
    ['viewer', ['Редактор'], 'Наблюдатель'],
  ] as const)('%s beside %j is %s', (role, names, name) => {
    expect(invitedMemberName(role, names)).toBe(name);
  });
});
