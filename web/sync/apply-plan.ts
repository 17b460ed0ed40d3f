// The records of remote apply are data-layer types; the sync engine takes them from here too.
export * from '@data/apply-plan';
