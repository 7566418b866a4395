// The correlation window's pure helpers: the matrix as members come and go, the coefficient a
// typed text gives, where the block lands and in which order its members stand.
import { toTyped } from "./numberlocale.js";

export type Matrix = number[][];

// Enough of an offered assumption to order it.
export interface Placed {
  workbook: string;
  sheet: string;
  cell: string;
}

// The matrix for the next order: pairs of members that stay keep their coefficient, any pair
// with a new member starts at 0, the diagonal is 1.
export function carry(previous: readonly number[] | null | undefined, matrix: Matrix | null | undefined, next: readonly number[]): Matrix {
  const at = new Map<number, number>();
  (previous ?? []).forEach((member, k) => at.set(member, k));
  return next.map((a, i) =>
    next.map((b, j) => {
      if (i === j) return 1;
      const pa = at.get(a);
      const pb = at.get(b);
      if (pa === undefined || pb === undefined) return 0;
      const v = matrix?.[pa]?.[pb];
      return typeof v === "number" ? v : 0;
    }),
  );
}

export function withPair(matrix: Matrix, i: number, j: number, value: number): Matrix {
  const out = matrix.map((row) => row.slice());
  if (out[i]) out[i][j] = value;
  if (out[j]) out[j][i] = value;
  return out;
}

// A plain decimal number and nothing else: no hex, no "Infinity", no trailing words.
const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

// The coefficient a canonical text states: 0 for an empty text, a number strictly between -1
// and 1, else null.
export function coefficient(text: string): number | null {
  const t = text.trim();
  if (t === "") return 0;
  if (!DECIMAL.test(t)) return null;
  const v = Number(t);
  return Number.isFinite(v) && Math.abs(v) < 1 ? v : null;
}

const CELL = /^([A-Za-z]+)(\d+)$/;

function columnNumber(letters: string): number {
  let n = 0;
  for (const ch of letters.toUpperCase()) n = n * 26 + (ch.charCodeAt(0) - 64);
  return n;
}

function columnLetters(n: number): string {
  let out = "";
  for (let k = n; k > 0; k = Math.floor((k - 1) / 26)) out = String.fromCharCode(65 + ((k - 1) % 26)) + out;
  return out;
}

// The range an (n + 1) by (n + 1) block covers from its corner: $b$2 and 2 give B2:D4.
export function blockRange(corner: string, n: number): string {
  const m = CELL.exec(corner.replaceAll("$", ""));
  if (!m) return corner;
  const row = Number(m[2]);
  return `${m[1].toUpperCase()}${row}:${columnLetters(columnNumber(m[1]) + n)}${row + n}`;
}

const LAST_ROW = 9007199254740991;

function rowAndColumn(cell: string): [number, number] {
  const m = CELL.exec(cell.replaceAll("$", ""));
  return m ? [Number(m[2]), columnNumber(m[1])] : [LAST_ROW, 0];
}

// The chosen assumptions by workbook and sheet (in the order they first appear in the list),
// then by row and column; a cell that does not read sorts last in its sheet.
export function sheetOrder(all: readonly Placed[], chosen: readonly number[]): number[] {
  const books = new Map<string, number>();
  const sheets = new Map<string, number>();
  for (const a of all) {
    if (!books.has(a.workbook)) books.set(a.workbook, books.size);
    const key = JSON.stringify([a.workbook, a.sheet]);
    if (!sheets.has(key)) sheets.set(key, sheets.size);
  }
  const keyOf = (i: number): number[] => {
    const a = all[i];
    if (!a) return [Infinity, Infinity, LAST_ROW, 0];
    return [books.get(a.workbook) ?? Infinity, sheets.get(JSON.stringify([a.workbook, a.sheet])) ?? Infinity, ...rowAndColumn(a.cell)];
  };
  const keyed = chosen.map((index, at) => ({ index, at, key: keyOf(index) }));
  keyed.sort((x, y) => {
    for (let k = 0; k < 4; k++) if (x.key[k] !== y.key[k]) return x.key[k] < y.key[k] ? -1 : 1;
    return x.at - y.at;
  });
  return keyed.map((k) => k.index);
}

// A standing block keeps its own order; members added to it follow in sheet order.
export function blockOrder(all: readonly Placed[], opened: readonly number[], chosen: readonly number[]): number[] {
  const picked = new Set(chosen);
  const kept = opened.filter((i) => picked.has(i));
  const stays = new Set(kept);
  return [...kept, ...sheetOrder(all, chosen.filter((i) => !stays.has(i)))];
}

// A label cut to at most `limit` characters, the last of them an ellipsis.
export function short(label: string, limit = 14): string {
  const chars = Array.from(label);
  return chars.length > limit ? `${chars.slice(0, limit - 1).join("")}…` : label;
}

// A coefficient as the grid shows it: three decimals at most, halves rounded up, in the page's mark.
export function gridText(v: number): string {
  const rounded = Math.round(v * 1000) / 1000;
  return toTyped(String(rounded === 0 ? 0 : rounded));
}
