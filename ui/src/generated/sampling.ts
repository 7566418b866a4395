// The sampling methods, in the order the Run page offers them.
export const SAMPLINGS: readonly { value: string; label: string }[] = [
  { value: "monte-carlo", label: "Monte Carlo" },
  { value: "latin-hypercube-random", label: "Latin Hypercube (random)" },
  { value: "latin-hypercube-median", label: "Latin Hypercube (median)" },
  { value: "quasi-monte-carlo", label: "Quasi-Monte Carlo (Sobol)" },
];
export const DEFAULT_SAMPLING = "monte-carlo";

export function samplingLabel(value: string): string {
  return SAMPLINGS.find((s) => s.value === value)?.label ?? value;
}
