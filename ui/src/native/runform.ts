// The Run page's arithmetic: the settings form read back into run settings, whether a run will
// stream, and the words of the last run.
import type { PublishedRunOut, RunSettings } from "./records.js";

// The texts of the form as they stand; a field that is not shown is absent.
export interface FormTexts {
  trials?: string;
  seed?: string;
  rho?: string;
  sampling: string;
  mode: string;
  precision: boolean;
  statistic?: string;
  percentile?: string;
  tolerance?: string;
}

// Reads a typed text in the page's decimal mark into its canonical form, or nothing.
export type FromTyped = (text: string) => string | null | undefined;

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

// A number field's number, or the fallback when its text does not read as a finite number.
export function numberOf(text: string | undefined, fromTyped: FromTyped, fallback: number): number {
  const canonical = fromTyped(text ?? "");
  if (!canonical || !DECIMAL.test(canonical)) return fallback;
  const n = Number(canonical);
  return Number.isFinite(n) ? n : fallback;
}

export function read(form: FormTexts, current: RunSettings, fromTyped: FromTyped): RunSettings {
  const rho = numberOf(form.rho, fromTyped, current.groupRho ?? 0);
  let precision: RunSettings["precision"] = null;
  if (form.precision) {
    const statistic = form.statistic === "percentile" ? "percentile" : "mean";
    precision = current.precision
      ? {
          statistic,
          percentile: numberOf(form.percentile, fromTyped, current.precision.percentile),
          tolerancePct: numberOf(form.tolerance, fromTyped, current.precision.tolerancePct),
        }
      : { statistic, percentile: 90, tolerancePct: 5 };
  }
  return {
    trials: numberOf(form.trials, fromTyped, current.trials),
    seed: numberOf(form.seed, fromTyped, current.seed),
    groupRho: Number.isFinite(rho) && rho > 0 ? rho : null,
    sampling: form.sampling,
    mode: form.mode,
    precision,
  };
}

// A run this long keeps no trial: it streams its statistics instead.
export function streams(settings: Pick<RunSettings, "mode" | "sampling" | "trials">, declarations: number): boolean {
  return (
    settings.mode === "fast" &&
    settings.sampling === "monte-carlo" &&
    (settings.trials > 1_000_000 || settings.trials * declarations > 25_000_000)
  );
}

const grouped = (n: number | undefined, locale: string) => (n ?? 0).toLocaleString(locale);

export function precisionWord(run: PublishedRunOut, locale: string): string {
  if (run.run?.stopped) return ` of ${grouped(run.run.trials, locale)} (stopped)`;
  if (run.precision?.reached) return ` of ${grouped(run.precision.ceiling, locale)} (precision reached)`;
  if (run.precision) return " (precision not reached)";
  return "";
}

export function correlatedText(pair: readonly [number, number] | null | undefined): string {
  if (!pair) return "no";
  const [groups, assumptions] = pair;
  return groups === 1 ? `${assumptions} in ${groups} group or matrix` : `${assumptions} in ${groups} groups or matrices`;
}
