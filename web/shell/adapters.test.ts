// @vitest-environment happy-dom
import { getSetting, setSetting } from '@data/settings';
import { freshDatabase } from '@data/testing';
import { beforeEach, describe, expect, it } from 'vitest';
import { createLanguageSettingAdapter, createThemeSettingAdapter, peekStoredLanguage } from './adapters';

describe('preference adapters', () => {
  let db: Awaited<ReturnType<typeof freshDatabase>>['db'];
  beforeEach(async () => {
    db = (await freshDatabase()).db;
    localStorage.clear();
  });

  it('the database wins over the mirror; a save writes both', async () => {
    await setSetting(db, 'app.theme', 'light', 1);
    localStorage.setItem('app.theme', 'dark');
    const theme = createThemeSettingAdapter(async () => db);
    expect(await theme.load()).toBe('light');
    await theme.save('dark');
    expect([await getSetting(db, 'app.theme'), localStorage.getItem('app.theme')]).toEqual(['dark', 'dark']);
  });

  it('an unreadable database or an invalid value falls back to the mirror, then to nothing', async () => {
    const broken = createThemeSettingAdapter(async () => {
      throw new Error('no host');
    });
    localStorage.setItem('app.theme', 'dark');
    expect(await broken.load()).toBe('dark');
    localStorage.setItem('app.theme', 'blue');
    expect(await broken.load()).toBeNull();

    await setSetting(db, 'app.language', 'fr', 1);
    localStorage.setItem('app.language', 'en');
    const language = createLanguageSettingAdapter(async () => db);
    expect(await language.load()).toBe('en');
    expect(peekStoredLanguage()).toBe('en');
    localStorage.setItem('app.language', 'xx');
    expect(peekStoredLanguage()).toBeNull();
  });

  it('a failing database write fails the save after the mirror took the value', async () => {
    const broken = createLanguageSettingAdapter(async () => {
      throw new Error('no host');
    });
    await expect(broken.save('en')).rejects.toThrow('no host');
    expect(localStorage.getItem('app.language')).toBe('en');
  });
});
