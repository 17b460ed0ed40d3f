// The cloud tokens' place: the desktop's secret store through the host. Tokens never fall back
// to the settings table; when the store fails, the write fails. (Without a keyring the host
// keeps them for this run only, so the next start asks to log in again.)
import * as host from '@host/secret';

export async function getSecret(key: string): Promise<string | null> {
  const value = await host.getSecret(key);
  return typeof value === 'string' ? value : null;
}

export async function setSecret(key: string, value: string): Promise<void> {
  await host.setSecret(key, value);
}

export async function deleteSecret(key: string): Promise<void> {
  await host.deleteSecret(key);
}
