// A found name with the matched part marked, and the line shown when a search finds nothing.
import '../kit.css';

/** The text with the found part marked. */
export function Highlight({ text, at, length }: { text: string; at: number; length: number }) {
  if (at < 0 || length <= 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <mark className="cs-mark">{text.slice(at, at + length)}</mark>
      {text.slice(at + length)}
    </>
  );
}

export const notFoundText = (query: string) => `По «${query}» ничего не найдено`;
