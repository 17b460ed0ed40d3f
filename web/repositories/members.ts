// The members this device knows: local people and cloud users, never journaled themselves; a
// rename reaches the name hints of their memberships. The reads the start-up makes apart from the
// writes, which the first screen's script does not carry.
export * from './member-reads';
export * from './member-writes';
