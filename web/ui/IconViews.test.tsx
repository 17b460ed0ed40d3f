// @vitest-environment happy-dom
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { CategoryIcon, CategoryTile, CounterpartyTile } from './IconViews';
import { loadIconArtwork } from './icons/load';
import { ICON_PATHS } from './icons/paths';

afterEach(cleanup);

// Runs first: the drawings are not loaded yet.
describe('before the drawings arrive', () => {
  it('an icon is an empty frame of its size, then draws itself', async () => {
    const { container } = render(<CategoryTile category={{ kind: 'expense', icon: 'car' }} size="lg" />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe('32');
    expect(svg.querySelectorAll('path')).toHaveLength(0);
    await waitFor(() => expect(container.querySelectorAll('svg path')).toHaveLength(ICON_PATHS.car!.length));
    expect(container.querySelector('svg')!.getAttribute('width')).toBe('32');
  });
});

describe('icon views', () => {
  beforeAll(() => loadIconArtwork());

  it('draws an outline icon, titled when given a title and hidden otherwise', () => {
    const { container } = render(<CategoryIcon iconKey="car" />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    expect(svg.getAttribute('fill')).toBe('none');
    expect(svg.getAttribute('stroke-width')).toBe('1.5');
    expect(svg.querySelectorAll('path')).toHaveLength(ICON_PATHS.car!.length);
    cleanup();
    render(<CategoryIcon iconKey="car" title="Авто" size={18} />);
    expect(screen.getByRole('img', { name: 'Авто' }).getAttribute('width')).toBe('18');
  });

  it('a tile wears the resolved colour tokens at its size', () => {
    render(
      <CategoryTile
        category={{ kind: 'expense', icon: 'coffee', color: 'plum' }}
        parent={{ kind: 'income' }}
        size="lg"
        title="Кофе"
      />,
    );
    const tile = screen.getByRole('img', { name: 'Кофе' });
    expect(tile.style.width).toBe('56px');
    expect(tile.style.borderRadius).toBe('12px');
    expect(tile.style.background).toBe('var(--cat-olive-tint)');
    expect(tile.style.color).toBe('var(--cat-olive-ink)');
    expect(tile.querySelector('svg')!.getAttribute('width')).toBe('32');
  });

  it('a counterparty tile falls back to the person icon in neutral', () => {
    const { container } = render(<CounterpartyTile counterparty={{ icon: 'wallet', color: null }} />);
    const tile = container.querySelector('.cat-tile') as HTMLElement;
    expect(tile.getAttribute('aria-hidden')).toBe('true');
    expect(tile.dataset.color).toBe('neutral');
    expect(tile.style.width).toBe('36px');
  });
});
