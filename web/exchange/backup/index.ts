// Local backups: the folder store, the rules, the handlers and triggers, and saving to Downloads.
export * from './actions';
export * from './downloads';
export * from './rules';
export * from './store';
export * from './triggers';
