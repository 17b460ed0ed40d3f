// The clipboard actions of the application's own context menu.

export type TextField = HTMLInputElement | HTMLTextAreaElement;
export type MenuTarget = TextField | HTMLElement;

export const isTextField = (el: unknown): el is TextField =>
  !!el &&
  typeof el === 'object' &&
  'tagName' in el &&
  ((el as Element).tagName === 'INPUT' || (el as Element).tagName === 'TEXTAREA');

/** The nearest input, multi-line field or editable element at or above the clicked node. */
export function findMenuTarget(node: EventTarget | null): MenuTarget | null {
  let el = node instanceof Element ? node : node instanceof Node ? node.parentElement : null;
  while (el) {
    if (isTextField(el)) return el;
    if (el instanceof HTMLElement && el.isContentEditable) return el;
    el = el.parentElement;
  }
  return null;
}

const selectionText = (): string => {
  try {
    return window.getSelection()?.toString() ?? '';
  } catch {
    return '';
  }
};

export function canCopy(target: MenuTarget | null): boolean {
  if (selectionText() !== '') return true;
  if (!target) return false;
  if (isTextField(target)) return target.value !== '';
  return (target.textContent ?? '') !== '';
}

const exec = (command: string, value?: string) => {
  try {
    document.execCommand(command, false, value);
  } catch {
    // The web view refused; nothing more to try.
  }
};

export async function copySelection(): Promise<void> {
  const text = selectionText();
  if (text === '') {
    exec('copy');
    return;
  }
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    exec('copy');
  }
}

/** Puts `text` in place of [start, end) the way typing would, so a controlled view sees it. */
export function replaceInputRange(input: TextField, start: number, end: number, text: string): void {
  const value = input.value;
  const next = value.slice(0, start) + text + value.slice(end);
  const proto =
    input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  const setter = Object.getOwnPropertyDescriptor(proto, 'value')?.set;
  if (setter) setter.call(input, next);
  else input.value = next;
  const caret = start + text.length;
  try {
    input.setSelectionRange(caret, caret);
  } catch {
    // Inputs of some types (number, email) have no selection range.
  }
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

const rangeOf = (input: TextField): [number, number] => {
  const len = input.value.length;
  return [input.selectionStart ?? len, input.selectionEnd ?? len];
};

export async function cutSelection(target: MenuTarget | null): Promise<void> {
  await copySelection();
  if (!target) return;
  if (isTextField(target)) {
    const [start, end] = rangeOf(target);
    if (end > start) replaceInputRange(target, start, end, '');
  } else if (target.isContentEditable) {
    exec('delete');
  }
}

export async function pasteInto(target: MenuTarget | null): Promise<void> {
  let text: string;
  try {
    text = await navigator.clipboard.readText();
  } catch {
    exec('paste');
    return;
  }
  if (text === '' || !target) return;
  if (isTextField(target)) {
    const [start, end] = rangeOf(target);
    replaceInputRange(target, start, end, text);
  } else if (target.isContentEditable) {
    exec('insertText', text);
  }
}
