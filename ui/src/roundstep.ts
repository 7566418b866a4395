// The rules every axis of the pages and the report is cut by: the round step, the first of 1,
// 2, 2.5, 5 and 10 times the power of ten at or below raw that is at least raw (not positive
// and finite when raw is not: the callers hold their own fallbacks), and the most ticks a scale
// may have.
const MULTIPLES = [1, 2, 2.5, 5, 10];

export function roundStep(raw: number): number {
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  return MULTIPLES.map((k) => k * magnitude).find((s) => s >= raw) ?? 10 * magnitude;
}

// However the values come, an axis never needs more ticks than this; past it the step is below
// the numbers' resolution.
export const MAX_TICKS = 64;
