// A1 references of a worksheet.

// The letters of a column counted from 0: base 26 without a zero digit (0 A, 25 Z, 26 AA, 30 AE).
export function columnLetters(index: number): string {
  let n = Math.max(0, Math.floor(index)) + 1;
  let out = "";
  while (n > 0) {
    const r = (n - 1) % 26;
    out = String.fromCharCode(65 + r) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

// The bounds of a worksheet: rows and columns it can hold.
export const SHEET_ROWS = 1_048_576;
export const SHEET_COLUMNS = 16_384;
