// Lines into the host log at the page's level (plugin:log|log).
import { invoke } from './invoke';

export type LogLevel = 'error' | 'warn' | 'info' | 'debug' | 'trace';

export const log = (level: LogLevel, message: string) => invoke<null>('plugin:log|log', { level, message });

export const error = (message: string) => log('error', message);
export const warn = (message: string) => log('warn', message);
export const info = (message: string) => log('info', message);
export const debug = (message: string) => log('debug', message);
export const trace = (message: string) => log('trace', message);
