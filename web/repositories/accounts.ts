// Accounts of a book. The reads the start-up makes apart from the writes, which the first screen's
// script does not carry.
export * from './account-reads';
export * from './account-writes';
