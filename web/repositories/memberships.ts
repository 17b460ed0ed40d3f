// Who belongs to which book in which role, journaled in the book. The reads the start-up makes
// apart from the writes, which the first screen's script does not carry.
export * from './membership-reads';
export * from './membership-writes';
