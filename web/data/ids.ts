import { v7 as uuidv7 } from 'uuid';

/** A new row identifier: a time-ordered version-7 UUID. */
export const newId = (): string => uuidv7();
