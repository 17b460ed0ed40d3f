// The way round a pair of currencies' rate was last entered, remembered on this device per pair.
import type { RateBasis } from '@data/money';
import { safeLocalStorage } from '@ui/index';

const basisKey = (src: string, dst: string) => `quorva.fx-rate-basis.v1.${src}_${dst}`;

export function rememberedBasis(src: string, dst: string): RateBasis | undefined {
  const v = safeLocalStorage.get(basisKey(src, dst));
  return v === 'per-src' || v === 'per-dst' ? v : undefined;
}

export const rememberBasis = (src: string, dst: string, basis: RateBasis) =>
  safeLocalStorage.set(basisKey(src, dst), basis);
