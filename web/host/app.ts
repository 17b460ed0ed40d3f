import { invoke } from './invoke';

export const getVersion = () => invoke<string>('plugin:app|version');
export const getName = () => invoke<string>('plugin:app|name');
export const getIdentifier = () => invoke<string>('plugin:app|identifier');
