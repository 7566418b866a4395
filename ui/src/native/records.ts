// The published records the main window reads (the model check, the last run, run settings),
// as far as it reads them.
import type { Declaration } from "./groups.js";
import type { Message } from "../issues.js";

export type MessageOut = Omit<Message, "severity">;

export interface StatusOut {
  can_run?: boolean;
  summary?: string;
  blocked?: MessageOut[] | null;
  warnings?: MessageOut[] | null;
}

export interface MatrixOut {
  name: string;
  workbook: string;
  sheet: string;
  cell: string;
  members: { workbook?: string; sheet: string; cell: string; name: string }[];
  coefficients: number[][];
  problem?: string | null;
}

export interface ModelOut {
  book?: string;
  books?: string[] | null;
  declarations?: { assumptions?: Declaration[] | null; forecasts?: Declaration[] | null } | null;
  status?: StatusOut | null;
  risk_cells?: number | null;
  matrices?: MatrixOut[] | null;
  checked_ms?: number | null;
}

export interface RunOut {
  blocked?: MessageOut[] | null;
  warnings?: MessageOut[] | null;
  forecasts?: unknown[] | null;
  trials?: number;
  ran?: number;
  stopped?: boolean;
  checked_cells?: number;
  correlation?: [number, number] | null;
}

export interface PublishedRunOut {
  book?: string;
  books?: string[] | null;
  run?: RunOut | null;
  assumptions?: Declaration[] | null;
  forecasts?: Declaration[] | null;
  sampling?: string;
  mode?: string;
  started_ms?: number | null;
  stopped_ms?: number | null;
  precision?: { reached?: boolean; ceiling?: number } | null;
}

export interface Precision {
  statistic: "mean" | "percentile";
  percentile: number;
  tolerancePct: number;
}

export interface RunSettings {
  trials: number;
  seed: number;
  groupRho: number | null;
  sampling: string;
  mode: string;
  precision: Precision | null;
}

export const DEFAULT_SETTINGS: RunSettings = {
  trials: 5000,
  seed: 20260802,
  groupRho: 0.6,
  sampling: "monte-carlo",
  mode: "fast",
  precision: null,
};
