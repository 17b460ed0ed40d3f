// The test command runs every bench once at a small size (QUORVA_BENCH_SMOKE=1) so that a bench
// the code has broken fails there; its figures then mean nothing and nothing about time is checked.
export const SMOKE = process.env.QUORVA_BENCH_SMOKE === '1';

/** The full figure, or the small one in the smoke run. */
export const sized = (full: number, smoke: number): number => (SMOKE ? smoke : full);
