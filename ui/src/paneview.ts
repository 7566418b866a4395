// A verdict's messages as one list: what blocks a run first, as errors, then its warnings, as notices.
import type { Message } from "./issues.js";

interface Verdict {
  blocked?: Omit<Message, "severity">[] | null;
  warnings?: Omit<Message, "severity">[] | null;
}

export function paneMessages(verdict: Verdict | null): Message[] {
  if (!verdict) return [];
  return [
    ...(verdict.blocked ?? []).map((m) => ({ ...m, severity: "error" })),
    ...(verdict.warnings ?? []).map((m) => ({ ...m, severity: "notice" })),
  ];
}
