// The store's ready start with the first-book seed lives with the repositories; this path stays
// for callers written against it.
export * from '@repositories/seed/load';
