// The first-book seed writes through the repositories and so lives with them; this path stays
// for callers written against it.
export * from '@repositories/seed/index';
