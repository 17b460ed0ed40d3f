// The desktop's secret store, reached through the host. Tokens never fall back to the settings
// table: when the store fails, the write fails.
import { invoke } from '@host/invoke';

export async function getSecret(key: string): Promise<string | null> {
  const value = await invoke<string | null>('plugin:secret|get', { key });
  return typeof value === 'string' ? value : null;
}

export async function setSecret(key: string, value: string): Promise<void> {
  await invoke('plugin:secret|set', { key, value });
}

export async function deleteSecret(key: string): Promise<void> {
  await invoke('plugin:secret|delete', { key });
}
