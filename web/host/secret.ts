// Secrets by key in the desktop's keyring (plugin:secret|*). Without a keyring the host keeps
// a secret in memory for this run only and says so: `persisted` is then false.
import { invoke } from './invoke';

export interface SecretWrite {
  persisted: boolean;
}

export const getSecret = (key: string) => invoke<string | null>('plugin:secret|get', { key });
export const setSecret = (key: string, value: string) =>
  invoke<SecretWrite>('plugin:secret|set', { key, value });
export const deleteSecret = (key: string) => invoke<null>('plugin:secret|delete', { key });
