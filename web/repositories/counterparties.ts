// A book's counterparties: people and organisations with their Russian requisites, and the
// professional-income tax rate that depends on them. The reads the start-up makes apart from the
// writes, which the first screen's script does not carry.
export * from './counterparty-reads';
export * from './counterparty-writes';
