// Opening an http(s) URL or an attachment preview with the desktop's default handler
// (plugin:shell|open). Other targets are refused by the host.
import { invoke } from './invoke';

export const open = (path: string) => invoke<null>('plugin:shell|open', { path });
