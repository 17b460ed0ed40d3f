// The main window's close (plugin:window|set_close_guard): while the page holds work that a
// close would cut short, the window asks the page instead of closing, with the event
// "window://close-requested"; the page ends the application itself once the person agrees.
import { listen, type UnlistenFn } from './event';
import { invoke } from './invoke';

export const CLOSE_REQUESTED_EVENT = 'window://close-requested';

export const setCloseGuard = (guarded: boolean) => invoke<null>('plugin:window|set_close_guard', { guarded });

export const onCloseRequested = (handler: () => void): Promise<UnlistenFn> =>
  listen<unknown>(CLOSE_REQUESTED_EVENT, () => handler());
