// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { clearAppStorageKeys } from './storage-keys';
import { DEVICE_ID_KEY, getOrCreateDeviceId } from './store';

describe('device identifier', () => {
  it('is a version-7 UUID kept in local storage that stays the same for the page', () => {
    localStorage.clear();
    const id = getOrCreateDeviceId();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBe(id);
    expect(getOrCreateDeviceId()).toBe(id);
    expect(clearAppStorageKeys(localStorage)).toContain(DEVICE_ID_KEY);
    // Cleared keys take effect at the next start; this page keeps its identifier.
    expect(getOrCreateDeviceId()).toBe(id);
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBe(id);
    localStorage.setItem('quorva.device_id', 'kept-elsewhere');
    expect(getOrCreateDeviceId()).toBe('kept-elsewhere');
  });
});
