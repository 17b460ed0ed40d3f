// This device's signing key: one Ed25519 key pair per device, its private half kept only in the
// desktop's secret store. It never enters the book, a backup, a log line or an envelope; what leaves
// this module is a signer that shows its public key alone.
import { base64ToBytes, bytesToBase64 } from '@host/bytes';
import { getSecret, setSecret } from '@host/secret';
import { type DeviceSigner, newDeviceSecret, signerFromSecret } from './signing';

export const DEVICE_KEY_SECRET = 'sync.device-key.ed25519';

let loading: Promise<DeviceSigner | null> | null = null;

/**
 * The device's signer, made on first use. Null where the store cannot keep the key past this run:
 * a key lost at the next start would leave the member's later envelopes refused, so the device
 * writes unsigned, as before, until a keyring is there.
 */
export function loadDeviceSigner(): Promise<DeviceSigner | null> {
  loading ??= load().catch((e: unknown) => {
    loading = null;
    // The message of the store's failure, never its value.
    console.warn('[quorva-sync] device key unavailable:', e instanceof Error ? e.name : 'error');
    return null;
  });
  return loading;
}

async function load(): Promise<DeviceSigner | null> {
  const kept = await getSecret(DEVICE_KEY_SECRET);
  if (kept) {
    const secret = base64ToBytes(kept);
    if (secret.byteLength === 32) return signerFromSecret(secret);
  }
  const secret = newDeviceSecret();
  const { persisted } = await setSecret(DEVICE_KEY_SECRET, bytesToBase64(secret));
  return persisted ? signerFromSecret(secret) : null;
}

/** Tests start each device afresh. */
export function forgetDeviceSignerForTests(): void {
  loading = null;
}
