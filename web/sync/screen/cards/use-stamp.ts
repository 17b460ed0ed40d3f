import { useLocaleFormat } from '@ui/index';

/** Day, month, year, hours and minutes in the interface's language. */
export function useStamp() {
  const { formatDateTime } = useLocaleFormat();
  return (ms: number) =>
    formatDateTime(ms, {
      day: '2-digit',
      month: '2-digit',
      year: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
    });
}
