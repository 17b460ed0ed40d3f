// The application's folders and path arithmetic (plugin:path|*), with POSIX rules.
import { invoke } from './invoke';

export const sep = '/';

type Folder = 'appLocalData' | 'appData' | 'appConfig' | 'appCache' | 'appLog' | 'download';

const folder = (directory: Folder) => invoke<string>('plugin:path|resolve_directory', { directory });

export const appLocalDataDir = () => folder('appLocalData');
export const appDataDir = () => folder('appData');
export const appConfigDir = () => folder('appConfig');
export const appCacheDir = () => folder('appCache');
export const appLogDir = () => folder('appLog');
export const downloadDir = () => folder('download');

export const join = (...paths: string[]) => invoke<string>('plugin:path|join', { paths });
export const resolve = (...paths: string[]) => invoke<string>('plugin:path|resolve', { paths });
export const normalize = (path: string) => invoke<string>('plugin:path|normalize', { path });
export const dirname = (path: string) => invoke<string>('plugin:path|dirname', { path });
export const basename = (path: string, ext?: string) =>
  invoke<string>('plugin:path|basename', ext === undefined ? { path } : { path, ext });
export const extname = (path: string) => invoke<string>('plugin:path|extname', { path });
export const isAbsolute = (path: string) => invoke<boolean>('plugin:path|is_absolute', { path });
