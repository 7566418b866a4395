// Which of the published model and the last run the main window shows, and what it declares.
import type { Declaration } from "./groups.js";
import type { ModelOut, PublishedRunOut, StatusOut } from "./records.js";

export interface PaneState {
  modelInForce: boolean;
  assumptions: Declaration[];
  forecasts: Declaration[];
  verdict: StatusOut | null;
}

// The model is in force unless a run stopped after it was read (a tie goes to the model).
export function paneState(model: ModelOut | null, run: PublishedRunOut | null): PaneState {
  const modelInForce = !!model && (!run || (model.checked_ms ?? 0) >= (run.stopped_ms ?? 0));
  if (modelInForce) {
    return {
      modelInForce,
      assumptions: [...(model!.declarations?.assumptions ?? [])],
      forecasts: [...(model!.declarations?.forecasts ?? [])],
      verdict: model!.status ?? { blocked: [], warnings: [] },
    };
  }
  if (run) {
    return {
      modelInForce,
      assumptions: [...(run.assumptions ?? [])],
      forecasts: [...(run.forecasts ?? [])],
      verdict: { blocked: [], warnings: run.run?.warnings ?? [] },
    };
  }
  return { modelInForce, assumptions: [], forecasts: [], verdict: null };
}
