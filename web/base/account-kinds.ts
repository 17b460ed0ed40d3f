// The kinds an account may be, as the database's check on `account.kind` lists them, in the order
// the account drawer offers them. The schema mirror declares its column from this list, and its
// contract test holds the list to the migrated check.

export const ACCOUNT_KINDS = ['cash', 'card', 'bank', 'savings', 'virtual', 'credit', 'investment'] as const;
export type AccountKind = (typeof ACCOUNT_KINDS)[number];

export function isAccountKind(value: unknown): value is AccountKind {
  return typeof value === 'string' && (ACCOUNT_KINDS as readonly string[]).includes(value);
}
