// What the import window says of a picked report before it writes anything.

export interface ReportSummary {
  name: string;
  assumptions: number;
  forecasts: number;
  refused: string[];
  correlations: number;
}

const counted = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

// "2 assumptions will be imported. 1 assumption cannot be: …. Its 3 correlations are not
// imported; use Define Correlation."
export function willWrite(summary: ReportSummary): string {
  const a = Number(summary.assumptions) || 0;
  const f = Number(summary.forecasts) || 0;
  const parts = [
    ...(a > 0 ? [counted(a, "assumption", "assumptions")] : []),
    ...(f > 0 ? [counted(f, "forecast", "forecasts")] : []),
  ];
  let text = parts.length ? `${parts.join(" and ")} will be imported.` : "Nothing can be imported.";
  const refused = Array.isArray(summary.refused) ? summary.refused.map(String) : [];
  if (refused.length) text += ` ${counted(refused.length, "assumption", "assumptions")} cannot be: ${refused.join("; ")}.`;
  const c = Number(summary.correlations) || 0;
  if (c > 0) text += ` Its ${counted(c, "correlation is", "correlations are")} not imported; use Define Correlation.`;
  return text;
}
