// The issues of a model or a run as the issues list shows them: messages of a code that has a
// group heading are gathered under it, and the list runs from errors to notices.

export interface Selectable {
  workbook: string;
  sheet: string;
  cell: string;
}

export interface Message {
  code: string;
  title: string;
  detail?: string | null;
  action?: string | null;
  action_label?: string | null;
  select?: Selectable | null;
  severity: string; // "error", "warning" or "notice"
}

export interface IssueLine {
  place: string;
  label: string;
  message: Message;
}

export type Issue =
  | { kind: "single"; severity: string; message: Message }
  | { kind: "group"; severity: string; code: string; heading: string; lines: IssueLine[] };

const HEADINGS: Record<string, (n: number, locale?: string) => string> = {
  forecast_ignores_assumption: (n, locale) =>
    n === 1
      ? `${n.toLocaleString(locale)} assumption isn't read by any forecast`
      : `${n.toLocaleString(locale)} assumptions aren't read by any forecast`,
};

const RANK: Record<string, number> = { error: 0, warning: 1, notice: 2 };

export function groupIssues(messages: readonly Message[], locale?: string): Issue[] {
  const issues: Issue[] = [];
  const gathered = new Map<string, { severity: string; code: string; members: Message[] }>();
  const slots: ({ single: Message } | { group: string })[] = [];
  for (const m of messages) {
    if (HEADINGS[m.code] && m.select) {
      const id = JSON.stringify([m.code, m.severity]);
      let g = gathered.get(id);
      if (!g) {
        g = { severity: m.severity, code: m.code, members: [] };
        gathered.set(id, g);
        slots.push({ group: id });
      }
      g.members.push(m);
    } else {
      slots.push({ single: m });
    }
  }
  for (const slot of slots) {
    if ("single" in slot) {
      issues.push({ kind: "single", severity: slot.single.severity, message: slot.single });
      continue;
    }
    const g = gathered.get(slot.group)!;
    issues.push({
      kind: "group",
      severity: g.severity,
      code: g.code,
      heading: HEADINGS[g.code](g.members.length, locale),
      lines: g.members.map((m) => {
        const place = m.select ? `${m.select.sheet}!${m.select.cell}` : "";
        return { place, label: place || m.title, message: m };
      }),
    });
  }
  const rank = (s: string) => RANK[s] ?? 3;
  return issues.map((issue, i) => ({ issue, i })).sort((a, b) => rank(a.issue.severity) - rank(b.issue.severity) || a.i - b.i).map((x) => x.issue);
}
