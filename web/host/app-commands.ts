// The application's own commands.
import { invoke } from './invoke';

/** http and https only; the host opens the URL's normalised form in the browser. */
export const openExternalUrl = (url: string) => invoke<null>('open_external_url', { url });

/** A file or folder, with the desktop's default application. */
export const openPath = (path: string) => invoke<null>('open_path', { path });

export const openLogsFolder = () => invoke<null>('open_logs_folder');

export interface CheckOptions {
  channel: string;
  baseUrl?: string;
}

export const checkUpdateForChannel = <T = unknown>(options: CheckOptions) =>
  invoke<T>('check_update_for_channel', { options });

export const installUpdateForChannel = (channel: string) =>
  invoke<{ channel: string; installedVersion: string }>('install_update_for_channel', { channel });
