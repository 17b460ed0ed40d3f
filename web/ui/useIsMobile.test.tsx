// @vitest-environment happy-dom
import { act, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useIsMobile } from './useIsMobile';

function fakeMatchMedia(initial: boolean) {
  let current = initial;
  const listeners = new Set<() => void>();
  const query = vi.fn((q: string) => ({
    get matches() {
      return current;
    },
    media: q,
    addEventListener: (_: string, cb: () => void) => listeners.add(cb),
    removeEventListener: (_: string, cb: () => void) => listeners.delete(cb),
  }));
  window.matchMedia = query as unknown as typeof window.matchMedia;
  return {
    query,
    set(v: boolean) {
      current = v;
      for (const l of listeners) l();
    },
  };
}

function Probe() {
  return <output>{useIsMobile() ? 'mobile' : 'desktop'}</output>;
}

describe('useIsMobile', () => {
  it('asks the 768px query and follows its changes', () => {
    const mm = fakeMatchMedia(false);
    render(<Probe />);
    expect(mm.query).toHaveBeenCalledWith('(max-width: 768px)');
    expect(screen.getByRole('status').textContent).toBe('desktop');
    act(() => mm.set(true));
    expect(screen.getByRole('status').textContent).toBe('mobile');
  });
});
