// quorva:// links (plugin:deep-link|*): the ones the application was started with, and those
// a second start hands over as the event "deep-link://new-url".
import { listen, type UnlistenFn } from './event';
import { invoke } from './invoke';

export const DEEP_LINK_EVENT = 'deep-link://new-url';

export const getCurrent = () => invoke<string[] | null>('plugin:deep-link|get_current');

export const onOpenUrl = (handler: (urls: string[]) => void): Promise<UnlistenFn> =>
  listen<string[]>(DEEP_LINK_EVENT, handler);

export const isRegistered = (protocol: string) =>
  invoke<boolean>('plugin:deep-link|is_registered', { protocol });

export const register = (protocol: string) => invoke<null>('plugin:deep-link|register', { protocol });
