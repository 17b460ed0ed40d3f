// Ending and restarting the application (plugin:process|*).
import { invoke } from './invoke';

export const exit = (code = 0) => invoke<null>('plugin:process|exit', { code });

/** Closes the databases, then starts the application anew. */
export const relaunch = () => invoke<null>('plugin:process|restart');
