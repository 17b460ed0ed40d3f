// The OAuth providers the cloud signs in with, apart from the account client, so the sign-in
// buttons on the first screen do not bring the client and its HTTP code with them.
const KNOWN_PROVIDERS = new Set(['yandex', 'google', 'vk']);

export type OAuthProvider = 'yandex' | 'google' | 'vk';
export const isOAuthProvider = (v: unknown): v is OAuthProvider =>
  typeof v === 'string' && KNOWN_PROVIDERS.has(v);

/** The OAuth buttons offered for a language, in their order. */
export const oauthProvidersForLanguage = (language: string): OAuthProvider[] =>
  language === 'ru' ? ['yandex', 'vk'] : ['google'];
