import { v5 as uuidv5, v7 as uuidv7 } from 'uuid';

/** A new row identifier: a time-ordered version-7 UUID. */
export const newId = (): string => uuidv7();

/** A name-based version-5 UUID (occurrences of recurring operations). */
export const nameBasedId = (name: string, namespace: string): string => uuidv5(name, namespace);
