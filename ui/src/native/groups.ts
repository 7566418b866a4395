// Correlation groups as the Model page shows and edits them: built from the assumptions' group
// tags, and turned back into the tags each assumption must carry.

// A declaration of the published model or run, as the pages read it.
export interface Declaration {
  workbook: string;
  sheet: string;
  cell: string;
  name: string;
  summary?: string | null;
  kind?: string | null;
  params?: string | null;
  group?: string | null;
  group_rho?: number | null;
}

export interface Group {
  name: string;
  rho: number | null;
  members: string[];
}

export interface Retagging {
  at: Declaration;
  tag: string;
}

// The identity of a declaration (and of a matrix, by its corner): its place as a JSON list.
export function key(d: { workbook: string; sheet: string; cell: string }): string {
  return JSON.stringify([d.workbook, d.sheet, d.cell]);
}

export const matrixKey = key;

// A coefficient as the shortest decimal text that reads back as the same number.
function coefficientText(rho: number): string {
  return String(rho);
}

export function tagOf(name: string, rho: number | null): string {
  return rho === null ? name : `${name}=${coefficientText(rho)}`;
}

export function tagNow(d: Declaration): string {
  const group = d.group ?? "";
  if (!group) return "";
  return typeof d.group_rho === "number" ? `${group}=${coefficientText(d.group_rho)}` : group;
}

export function groupsOf(assumptions: readonly Declaration[]): Group[] {
  const groups: Group[] = [];
  const byName = new Map<string, Group>();
  for (const a of assumptions) {
    const name = a.group ?? "";
    if (!name) continue;
    let group = byName.get(name);
    if (!group) {
      group = { name, rho: null, members: [] };
      byName.set(name, group);
      groups.push(group);
    }
    if (group.rho === null && typeof a.group_rho === "number") group.rho = a.group_rho;
    group.members.push(key(a));
  }
  return groups;
}

export type Plan = { ok: true; plan: Retagging[] } | { ok: false; error: string };

// The retagging that makes the workbooks hold the given groups: every assumption whose tag must
// change, in list order. Refused as a whole, before any change, when a coefficient is out of range.
export function retag(groups: readonly Group[], assumptions: readonly Declaration[]): Plan {
  for (const g of groups) {
    if (g.rho !== null && !(Number.isFinite(g.rho) && Math.abs(g.rho) < 1)) {
      return { ok: false, error: `Group ${g.name}: the correlation must be between -1 and 1.` };
    }
  }
  const wanted = new Map<string, string>();
  for (const g of groups) {
    const tag = tagOf(g.name, g.rho);
    for (const member of g.members) wanted.set(member, tag); // a later group wins
  }
  const plan: Retagging[] = [];
  for (const a of assumptions) {
    const tag = wanted.get(key(a)) ?? "";
    if (tag !== tagNow(a)) plan.push({ at: a, tag });
  }
  return { ok: true, plan };
}

// A number as the workbook's tag reader takes one: a sign, digits with an optional point and
// exponent, or the words for infinity and not-a-number.
const TAG_NUMBER = /^[+-]?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?|inf(?:inity)?|nan)$/i;

// Why a new group's name cannot be used, or null. A name whose last "=" is followed by a number
// would be written into the cells as a tag that reads back as another group with a coefficient
// ("Costs=0.5" is the group "Costs" at 0.5), a group the user never made.
export function groupNameProblem(name: string): string | null {
  const eq = name.lastIndexOf("=");
  if (eq < 0) return null;
  const before = name.slice(0, eq).trim();
  const after = name.slice(eq + 1).trim();
  if (!before || !TAG_NUMBER.test(after)) return null;
  return `A group cannot be named ${name}: the cells would read it as the group ${before} with the correlation ${after}. Leave out the "=" and the number.`;
}
