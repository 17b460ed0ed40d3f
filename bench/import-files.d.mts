export function qif(n: number): string;
export function csv(n: number): string;
