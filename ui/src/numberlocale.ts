// Excel's decimal mark on the pages: numbers are typed and shown with it, and sent to the back
// end with a point.
let mark: "." | "," = ".";

export function useDecimalMark(value: unknown): void {
  if (value === "," || value === ".") mark = value;
}

export const numberLocale = (): string => (mark === "," ? "de" : "en");

export function wrongMark(labels: readonly string[]): string {
  return `${labels.join(", ")}: use a ${mark === "," ? "comma, as in 10,5" : "point, as in 10.5"}.`;
}

export function fromTyped(text: string): string | null {
  const t = text.trim();
  if (t.includes(mark === "," ? "." : ",")) return null;
  return mark === "," ? t.replace(",", ".") : t;
}

export function toTyped(canonical: string): string {
  return mark === "," ? canonical.replace(".", ",") : canonical;
}
