// Native dialogs (plugin:dialog|*). A file picked in an open dialog stays readable, and the
// target of a save dialog writable, for the rest of the run.
import { invoke } from './invoke';

export interface DialogFilter {
  name: string;
  /** Without the dot; matched in any letter case. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
  multiple?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  filters?: DialogFilter[];
  defaultPath?: string;
}

export interface MessageDialogOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
}

/** The picked path, the picked paths with `multiple`, or null when cancelled. */
export function open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
export function open(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>('plugin:dialog|open', { ...options });
}

export const save = (options: SaveDialogOptions = {}) =>
  invoke<string | null>('plugin:dialog|save', { ...options });

export const message = (text: string, options: MessageDialogOptions = {}) =>
  invoke<null>('plugin:dialog|message', { message: text, ...options });
