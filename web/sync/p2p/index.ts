// The peer transport: a storage adapter that syncs a book directly with another device.
export {
  type P2pAdapterOptions,
  type P2pHandshakeOptions,
  P2pHttpAdapter,
  performP2pHandshake,
} from './adapter';
export type { P2pSession } from './protocol';
export {
  type AuthResult,
  type P2pKeyPair,
  P2pReferenceServer,
  type P2pReferenceServerOptions,
} from './reference-server';
