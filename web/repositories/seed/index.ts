// The first start of a device and every new book: this device's row, the seeded currencies, and
// a book with the category tree of its kind and language.
export * from './bootstrap';
export * from './making';
export type { ContextFactory, SeedChild, SeedData, SeedRoot } from './types';
