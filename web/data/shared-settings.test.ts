import { describe, expect, it } from 'vitest';
import type { QueryDb } from './adapter';
import { getSettings, getSharedSetting, setSetting, shareSettingsRead } from './settings';
import { freshDatabase } from './testing';

describe('a shared read of settings', () => {
  it('answers its keys while shared, and reads on its own after a write, a release or a failure', async () => {
    const { db } = await freshDatabase();
    await setSetting(db, 'app.theme', 'dark', 1);
    await setSetting(db, 'app.language', 'en', 1);
    let selects = 0;
    const counted = new Proxy(db, {
      get(target, prop, receiver) {
        if (prop === 'select') selects++;
        return Reflect.get(target, prop, receiver);
      },
    }) as QueryDb;

    const release = shareSettingsRead(counted, ['app.theme'], getSettings(db, ['app.theme']));
    expect(await getSharedSetting(counted, 'app.theme')).toBe('dark');
    expect(selects).toBe(0);
    expect(await getSharedSetting(counted, 'app.language')).toBe('en'); // not in the shared read
    expect(selects).toBe(1);
    release();
    expect(await getSharedSetting(counted, 'app.theme')).toBe('dark');
    expect(selects).toBe(2);

    shareSettingsRead(counted, ['app.theme'], getSettings(db, ['app.theme']));
    await setSetting(counted, 'app.theme', 'light', 2);
    expect(await getSharedSetting(counted, 'app.theme')).toBe('light');

    const failed = Promise.reject(new Error('gone'));
    shareSettingsRead(counted, ['app.theme'], failed);
    expect(await getSharedSetting(counted, 'app.theme')).toBe('light');
  });
});
