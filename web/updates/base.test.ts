import { afterEach, describe, expect, it, vi } from 'vitest';
import { E2E_UPDATE_BASE_KEY, updateCheckOptions } from './base';

afterEach(() => {
  vi.unstubAllGlobals();
});

function page(webdriver: boolean, stored: string | null) {
  vi.stubGlobal('navigator', { webdriver });
  vi.stubGlobal('sessionStorage', {
    getItem: (key: string) => (key === E2E_UPDATE_BASE_KEY ? stored : null),
    setItem() {},
    removeItem() {},
  });
}

describe('updateCheckOptions', () => {
  it.each([
    [false, 'https://127.0.0.1:8443', { channel: 'stable' }],
    [true, null, { channel: 'stable' }],
    [true, 'https://127.0.0.1:8443', { channel: 'stable', baseUrl: 'https://127.0.0.1:8443' }],
    [true, 'http://127.0.0.1:8443', { channel: 'stable' }],
    [true, 'https://evil.example', { channel: 'stable' }],
    [true, 'https://127.0.0.1:8443/../x', { channel: 'stable' }],
  ])('webdriver %s, stored %s', (webdriver, stored, want) => {
    page(webdriver, stored);
    expect(updateCheckOptions('stable')).toEqual(want);
  });
});
