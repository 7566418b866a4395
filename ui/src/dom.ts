// Small helpers every page shares: finding an element, the text of a failure as a page may show
// it, and counted words.

// The element with this id; a page without it is a fault of the page, said plainly.
export function $<T extends HTMLElement = HTMLElement>(id: string): T {
  const el = document.getElementById(id);
  if (!el) throw new Error(`the window has no element #${id}`);
  return el as T;
}

// The text of anything thrown, with every folder path cut to its last part: a page never shows
// where the user keeps files. White space stays exactly as it was.
export function safeMessage(error: unknown): string {
  let text: string;
  if (error instanceof Error) text = error.message;
  else if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    text = (error as { message: string }).message;
  } else text = String(error);
  return text.replace(/[^\s]+/g, (run) => {
    const cut = Math.max(run.lastIndexOf("/"), run.lastIndexOf("\\"));
    return cut < 0 ? run : run.slice(cut + 1);
  });
}

// "1 cell", "1,200 cells": the count in the webview's own locale with its grouping.
export function plural(n: number, one: string, many: string = `${one}s`): string {
  return `${new Intl.NumberFormat().format(n)} ${n === 1 ? one : many}`;
}
