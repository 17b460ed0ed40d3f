export * from './format';
export * from './LanguageSwitcher';
export * from './locales';
export * from './namespaces';
export * from './react';
export * from './runtime';
export type * from './types';
