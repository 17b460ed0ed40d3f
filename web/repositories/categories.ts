// A book's category tree. The reads the start-up makes apart from the writes, which the first
// screen's script does not carry.
export * from './category-reads';
export * from './category-writes';
