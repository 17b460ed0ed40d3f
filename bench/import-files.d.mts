export function qif(n: number, options?: { shopEvery?: number }): string;
export function csv(n: number): string;
