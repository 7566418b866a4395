// The run modes, in the order the Run page offers them.
export const MODES: readonly { value: string; label: string }[] = [
  { value: "fast", label: "Fast (Vantrio's engine)" },
  { value: "excel", label: "Excel (Excel recalculates each trial)" },
];
export const DEFAULT_MODE = "fast";
