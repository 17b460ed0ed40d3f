// Apart from `ids`: the version-5 code (SHA-1 with it) stays out of the first screen's script.
import { v5 as uuidv5 } from 'uuid';

/** A name-based version-5 UUID (occurrences of recurring operations). */
export const nameBasedId = (name: string, namespace: string): string => uuidv5(name, namespace);
