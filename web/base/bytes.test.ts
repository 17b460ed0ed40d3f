import { describe, expect, it } from 'vitest';
import { formatBytes } from './bytes';

describe('formatBytes', () => {
  it.each([
    [0, '0 Б', '0 B'],
    [1023, '1023 Б', '1023 B'],
    [1536, '1,5 КБ', '1.5 KB'],
    [27_443, '26,8 КБ', '26.8 KB'],
    // Just under a step, where the smaller unit would round up to 1024 of itself.
    [1_048_525, '1,0 МБ', '1.0 MB'],
    [1_048_575, '1,0 МБ', '1.0 MB'],
    [1_048_576, '1,0 МБ', '1.0 MB'],
    [5_347_738, '5,1 МБ', '5.1 MB'],
    [10_485_760, '10,0 МБ', '10.0 MB'],
    [1_073_741_823, '1,00 ГБ', '1.00 GB'],
    [1_073_741_824, '1,00 ГБ', '1.00 GB'],
    [5_000_000_000, '4,66 ГБ', '4.66 GB'],
  ])('%d bytes read %s in Russian and %s in English', (bytes, ru, en) => {
    expect(formatBytes(bytes)).toBe(ru);
    expect(formatBytes(bytes, 'ru')).toBe(ru);
    expect(formatBytes(bytes, 'en')).toBe(en);
  });

  it.each([-5, Number.NaN, Number.POSITIVE_INFINITY])('%d reads as nothing', (bytes) => {
    expect(formatBytes(bytes)).toBe('0 Б');
  });
});
