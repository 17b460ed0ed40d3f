// Cashback rules. The reads the start-up makes apart from the writes and their checks, which the
// first screen's script does not carry.
export * from './cashback-reads';
export * from './cashback-writes';
