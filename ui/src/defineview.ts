// The define-assumption window's view: the gallery, the parameter boxes and table, the tails,
// the chart and the implied values of the back end's newest form. The page never computes a
// distribution: every change goes to the back end, which answers with the whole form. Texts from
// the workbook and the back end reach the page as text bindings, properties and textContent only.
import { html, nothing, render, svg } from "lit";
import { tileMarks } from "./curve.js";
import {
  boxColumns,
  cellLine,
  chartLayout,
  domainHints,
  groupOf,
  impliedTexts,
  isBlankRow,
  kindLabel,
  readTyped,
  refusalText,
  rowWord,
  tableShape,
  tableTotal,
  tailModeAfter,
  tailsOn,
  type AssumptionForm,
  type FieldOut,
  type TailMode,
  type Typed,
} from "./defineform.js";
import { bindAction, dialogKeys } from "./dialogkeys.js";
import { $ } from "./dom.js";
import type { McButton, McChoice, McDialogLayout, McField, McMessage } from "./kit.js";
import { toTyped } from "./numberlocale.js";
import type { Action } from "./windowprotocol.js";

export interface AssumptionView {
  error: () => void;
  list: (data: AssumptionForm) => void;
}

const TYPING_MS = 250;

type Box = McField & { dataset: DOMStringMap };

export function mountAssumption(send: (action: Action) => unknown): AssumptionView {
  const layout = $<McDialogLayout>("layout");
  const chooseStep = $("choose");
  const defineStep = $("define");
  const categories = $("categories");
  const gallery = $("gallery");
  const nameField = $<McField>("name");
  const kindText = $("kind");
  const change = $("change");
  const figure = $("figure");
  const boxes = $("boxes");
  const table = $("table");
  const note = $<McMessage>("note");
  const error = $<McMessage>("error");
  const implied = $("implied");
  const more = $<HTMLDetailsElement>("more");
  const tailToggle = $<McChoice>("tails");
  const tailBody = $("tailbody");
  const tailSelect = $<McField>("tailmode");
  const tailHint = $("tailhint");
  const tailBoxes = $("tailboxes");
  const groupField = $<McField>("group");
  const paramsField = $<McField>("params");
  const cancel = $<McButton>("cancel");
  const use = $<McButton>("use");
  const save = $<McButton>("save");

  let chosen = "";
  let newest: AssumptionForm | null = null;
  let revision = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let pending = false;
  let step: "choose" | "define" = "define";
  let tailMode: TailMode = "off";
  let refused: string[] = [];
  let chartWidth = -1;
  let drawnKeys = "";
  let drawnTailKeys = "";
  let drawnShape = "";
  let drawnGallery = "";
  let shownGroup = 0;
  let nameTyped = false;
  let groupTyped = false;

  const cancelTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const restartTimer = (then: () => void) => {
    cancelTimer();
    timer = setTimeout(() => {
      timer = null;
      then();
    }, TYPING_MS);
  };

  const formEdits = () => ({ kind: chosen, params: paramsField.value, name: nameField.value, group: groupField.value });

  // Every change that is sent: a new revision, Save off until the answer, and a word on it.
  function edit() {
    revision += 1;
    save.disabled = true;
    note.textContent = "Checking changes…";
  }

  // --- reading what was typed ---

  const boxList = (host: HTMLElement) => [...host.querySelectorAll<Box>("mc-field")];
  const tableRows = () => [...table.querySelectorAll<HTMLTableRowElement>("tbody tr")];
  const rowInputs = (row: HTMLTableRowElement) => [...row.querySelectorAll<HTMLInputElement>("input")];

  // The boxes' values and the table's rows in canonical form. A text with the other mark is
  // sent empty and named in the error line, table cells included: a typed value is never
  // dropped without a word.
  function readAll(): { values: Record<string, string>; rows: string[][] } {
    const fields = [...boxList(boxes), ...boxList(tailBoxes)];
    const boxItems: Typed[] = fields.map((f) => ({ label: f.label, text: f.value }));
    const read = readTyped(boxItems);
    const values: Record<string, string> = {};
    fields.forEach((f, i) => (values[f.dataset.key ?? ""] = read.canonical[i]));
    const columns = newest?.form?.series?.columns ?? [];
    const rows: string[][] = [];
    const cellRefusals: string[] = [];
    for (const row of tableRows()) {
      const inputs = rowInputs(row);
      const cells = readTyped(inputs.map((input, c) => ({ label: columns[c] ?? "", text: input.value })));
      rows.push(cells.canonical);
      for (const label of cells.refused) if (!cellRefusals.includes(label)) cellRefusals.push(label);
    }
    refused = [...read.refused, ...cellRefusals.filter((l) => !read.refused.includes(l))];
    showRefusals();
    return { values, rows };
  }

  function showRefusals() {
    if (refused.length === 0) return;
    error.textContent = refusalText(refused);
    save.disabled = true;
  }

  function sendFields() {
    cancelTimer();
    const { values, rows } = readAll();
    send({ what: "fields", editRevision: revision, values, rows, form: formEdits() });
  }

  // --- boxes ---

  function makeBox(f: FieldOut, placeholder: string): Box {
    const box = document.createElement("mc-field") as Box;
    const hints = domainHints(f.domain);
    box.kind = "number";
    box.label = f.label;
    box.dataset.key = f.name;
    box.value = toTyped(f.value);
    box.placeholder = placeholder;
    box.step = hints.step;
    box.min = hints.min;
    box.max = hints.max;
    return box;
  }

  // Rebuilds the boxes when their keys change; otherwise updates the values, never the one in use.
  function drawBoxes(host: HTMLElement, fields: FieldOut[], drawn: string, placeholder?: string): string {
    const keys = fields.map((f) => f.name).join(" ");
    if (keys === drawn && host.childElementCount === fields.length) {
      boxList(host).forEach((box, i) => {
        if (box !== document.activeElement) box.value = toTyped(fields[i].value);
      });
      return keys;
    }
    host.replaceChildren(...fields.map((f) => makeBox(f, placeholder ?? f.placeholder)));
    host.style.setProperty("--columns", String(boxColumns(fields.length)));
    return keys;
  }

  // --- the table ---

  function drawTable(form: AssumptionForm) {
    const series = form.form?.series ?? null;
    table.hidden = !series;
    if (!series) {
      table.replaceChildren();
      drawnShape = "";
      return;
    }
    const blanks = tableRows().filter((r) => isBlankRow(rowInputs(r).map((i) => i.value))).length;
    const shape = tableShape(series.columns, series.rows.length, blanks);
    if (shape === drawnShape) {
      tableRows().forEach((row, r) => {
        const cells = series.rows[r];
        if (!cells) return;
        rowInputs(row).forEach((input, c) => {
          if (input !== document.activeElement) input.value = toTyped(cells[c] ?? "");
        });
      });
    } else {
      const word = rowWord(series.columns);
      const head = document.createElement("thead");
      const headRow = head.insertRow();
      for (const title of series.columns) {
        const th = document.createElement("th");
        th.scope = "col";
        th.textContent = title;
        headRow.append(th);
      }
      headRow.append(document.createElement("th"));
      const body = document.createElement("tbody");
      for (const cells of series.rows) body.append(makeRow(series.columns, cells, word));
      for (let k = 0; k < blanks; k++) body.append(makeRow(series.columns, [], word));
      const grid = document.createElement("table");
      grid.className = "series";
      grid.append(head, body);
      const add = document.createElement("button");
      add.type = "button";
      add.className = "add";
      add.textContent = `Add ${word}`;
      add.addEventListener("click", () => {
        const row = makeRow(series.columns, [], word);
        body.append(row);
        rowInputs(row)[0]?.focus();
      });
      const total = document.createElement("p");
      total.className = "total";
      total.setAttribute("aria-live", "polite");
      table.replaceChildren(grid, add, total);
      drawnShape = shape;
    }
    drawTotal();
  }

  function makeRow(columns: string[], cells: string[], word: string): HTMLTableRowElement {
    const row = document.createElement("tr");
    columns.forEach((title, c) => {
      const td = document.createElement("td");
      const input = document.createElement("input");
      input.type = "text";
      input.inputMode = "decimal";
      input.setAttribute("aria-label", title);
      input.value = toTyped(cells[c] ?? "");
      td.append(input);
      row.append(td);
    });
    const td = document.createElement("td");
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "remove";
    remove.textContent = "✕";
    remove.setAttribute("aria-label", `Remove this ${word}`);
    remove.addEventListener("click", () => {
      row.remove();
      drawTotal();
      edit();
      sendFields();
    });
    td.append(remove);
    row.append(td);
    return row;
  }

  function drawTotal() {
    const line = table.querySelector<HTMLElement>("p.total");
    if (!line) return;
    const result = tableTotal(
      tableRows().map((r) => rowInputs(r).map((i) => i.value)),
      newest?.form?.series?.total ?? null,
    );
    line.hidden = !result;
    line.textContent = result ? result.text : "";
    line.classList.toggle("bad", !!result?.bad);
  }

  // --- tails ---

  function drawTails(form: AssumptionForm | null) {
    const truncation = form?.form?.truncation;
    tailToggle.checked = tailMode !== "off";
    tailBody.hidden = tailMode === "off";
    if (tailMode === "off" || !truncation) {
      tailBoxes.replaceChildren();
      drawnTailKeys = "";
      tailHint.textContent = "";
      return;
    }
    tailSelect.value = tailMode;
    const hint = tailMode === "percentile" ? "0.05 = 5th percentile." : "";
    tailHint.textContent = [hint, truncation.resolved].filter((t) => t).join(" ");
    const fields = tailMode === "percentile" ? truncation.percentile : truncation.absolute;
    drawnTailKeys = drawBoxes(tailBoxes, fields, drawnTailKeys, "No limit");
  }

  // --- gallery ---

  function drawGallery(form: AssumptionForm) {
    const kinds = form.thumbnails.map((t) => t.kind).join(" ");
    if (kinds !== drawnGallery) {
      drawnGallery = kinds;
      shownGroup = groupOf(form.groups, chosen);
    }
    const curves = new Map(form.thumbnails.map((t) => [t.kind, t.curve]));
    render(
      html`${form.groups.map(
        (g, i) =>
          html`<button type="button" class="category" aria-current=${i === shownGroup ? "true" : "false"} @click=${() => showGroup(i)}>
            ${g.group}
          </button>`,
      )}`,
      categories,
    );
    const group = form.groups[shownGroup];
    render(
      html`${(group?.kinds ?? []).map((kind, k) => {
        const marks = tileMarks(curves.get(kind));
        const label = group.labels[k] || kind;
        const drawing = marks
          ? html`<svg viewBox="0 0 96 54" aria-hidden="true" class="thumb">
              ${marks.kind === "outline"
                ? svg`<path d=${marks.path} class="shape"></path>`
                : marks.spikes.map(
                    (s) => svg`<line x1=${s.x} x2=${s.x} y1=${marks.base} y2=${s.y} class="spike" stroke-width=${marks.width}></line>`,
                  )}
            </svg>`
          : html`<span class="nopreview">no preview</span>`;
        return html`<button
          type="button"
          class="tile"
          data-kind=${kind}
          aria-pressed=${kind === chosen ? "true" : "false"}
          @click=${() => pickKind(kind)}
          @dblclick=${() => goDefine()}
          @keydown=${(e: KeyboardEvent) => tileKey(e, kind)}
        >
          ${drawing}<span class="caption">${label}</span>
        </button>`;
      })}`,
      gallery,
    );
  }

  function showGroup(i: number) {
    shownGroup = i;
    if (newest) drawGallery(newest);
  }

  function tileKey(e: KeyboardEvent, kind: string) {
    if (e.key !== "Enter" || e.isComposing || e.repeat || e.altKey || e.ctrlKey || e.metaKey) return;
    e.preventDefault();
    e.stopPropagation();
    if (kind !== chosen) pickKind(kind);
    goDefine();
  }

  function pickKind(kind: string) {
    if (kind === chosen || !newest) return;
    const action: Action = { what: "kind" };
    if (pending) {
      const { values, rows } = readAll();
      Object.assign(action, { values, rows, draftKind: newest.kind });
    }
    chosen = kind;
    cancelTimer();
    drawGallery(newest);
    use.label = `Use ${kindLabel(newest.groups, chosen)}`;
    kindText.textContent = kindLabel(newest.groups, chosen);
    edit();
    send({ ...action, editRevision: revision, form: formEdits() });
  }

  // --- chart and implied values ---

  function drawChart() {
    const form = newest;
    figure.hidden = false;
    const width = figure.clientWidth;
    chartWidth = width;
    const l = form ? chartLayout(form.curve, form.implied, width) : null;
    figure.hidden = !l;
    if (!l || !form) {
      render(nothing, figure);
      return;
    }
    const clip = "chart-clip";
    const baseRight = l.w - l.frame.right;
    render(
      html`<svg
        role="img"
        aria-label="The shape of this distribution"
        width=${l.w}
        height=${l.h}
        viewBox="0 0 ${l.w} ${l.h}"
        class=${l.discrete ? "chart discrete" : "chart"}
      >
        ${l.shape ? svg`<defs><clipPath id=${clip}><path d=${l.shape}></path></clipPath></defs>` : nothing}
        ${l.valueTicks.map(
          (t) => svg`<line class="grid" x1=${l.frame.left} x2=${baseRight} y1=${t.y} y2=${t.y}></line>
            <text class="tick" x=${t.label.x} y=${t.label.y} text-anchor="end">${t.label.text}</text>`,
        )}
        ${l.xTicks.map(
          (t) => svg`<line class="grid" x1=${t.x} x2=${t.x} y1=${l.frame.top} y2=${l.base}></line>
            <text class="tick" x=${t.label.x} y=${t.label.y} text-anchor="middle">${t.label.text}</text>`,
        )}
        <line class="axis" x1=${l.frame.left} x2=${baseRight} y1=${l.base} y2=${l.base}></line>
        ${l.discrete ? svg`<line class="axis" x1=${l.frame.left} x2=${l.frame.left} y1=${l.frame.top} y2=${l.base}></line>` : nothing}
        ${l.discrete
          ? l.spikes.map((s) => svg`<line class="spike" x1=${s.x} x2=${s.x} y1=${l.base} y2=${s.y}></line>`)
          : svg`<path class="shape" d=${l.shape}></path>`}
        ${l.rules.map(
          (r) => svg`<line class="rule" x1=${r.x} x2=${r.x} y1=${l.frame.top - 2} y2=${l.base}></line>
            ${l.discrete ? nothing : svg`<line class="rule inside" clip-path="url(#${clip})" x1=${r.x} x2=${r.x} y1=${l.frame.top - 2} y2=${l.base}></line>`}
            ${r.label ? svg`<text class="name" x=${r.x} y=${l.frame.top - 8} text-anchor="middle">${r.name}</text>` : nothing}`,
        )}
        ${l.shares.map((s) => svg`<text class="tick" x=${s.x} y=${s.y} text-anchor="middle">${s.text}</text>`)}
        ${l.title
          ? svg`<text class="tick" x=${l.title.x} y=${l.title.y} text-anchor="middle" transform="rotate(-90 ${l.title.x} ${l.title.y})">${l.title.text}</text>`
          : nothing}
      </svg>`,
      figure,
    );
  }

  function drawImplied(form: AssumptionForm) {
    const texts = impliedTexts(form.implied, form.curve);
    render(
      html`${["P10", "P50", "P90", "Mean"].map(
        (name, i) => html`<div class="implied-cell"><span class="implied-name">${name}</span><span class="implied-value">${texts[i]}</span></div>`,
      )}`,
      implied,
    );
  }

  // --- steps ---

  function goChoose() {
    step = "choose";
    chooseStep.hidden = false;
    defineStep.hidden = true;
    layout.heading = "Choose a distribution";
    use.hidden = false;
    save.hidden = true;
    if (newest) {
      shownGroup = groupOf(newest.groups, chosen);
      drawGallery(newest);
    }
    gallery.querySelector<HTMLElement>('button.tile[aria-pressed="true"]')?.focus();
  }

  function goDefine() {
    step = "define";
    chooseStep.hidden = true;
    defineStep.hidden = false;
    layout.heading = "Define assumption";
    use.hidden = true;
    save.hidden = false;
    drawChart();
  }

  // --- painting a form ---

  function paint(form: AssumptionForm) {
    layout.description = cellLine(form);
    chosen = form.kind;
    kindText.textContent = kindLabel(form.groups, chosen);
    drawGallery(form);
    drawnKeys = drawBoxes(boxes, form.form?.fields ?? [], drawnKeys);
    drawTable(form);
    tailMode = tailModeAfter(tailMode, form.form?.truncation?.mode);
    drawTails(form);
    if (paramsField !== document.activeElement) paramsField.value = form.params;
    if (!nameTyped && nameField !== document.activeElement) nameField.value = form.name;
    if (!groupTyped && groupField !== document.activeElement) groupField.value = form.group;
    if (step === "define") drawChart();
    drawImplied(form);
    note.textContent = form.valueNote;
    error.textContent = form.error;
    save.disabled = !(form.error === "" && form.preview !== "");
    showRefusals();
  }

  function receive(form: AssumptionForm) {
    if (typeof form.editRevision === "number" && form.editRevision < revision) return;
    const first = newest === null;
    pending = false;
    newest = form;
    save.busy = false;
    paint(form);
    use.label = `Use ${kindLabel(form.groups, chosen)}`;
    if (first) {
      if (tailsOn(form) || form.group !== "") more.open = true;
      if (form.existing) goDefine();
      else goChoose();
    }
  }

  // --- wiring ---

  function typedInBox() {
    drawTotal();
    edit();
    pending = true;
    restartTimer(sendFields);
  }
  boxes.addEventListener("mc-input", typedInBox);
  tailBoxes.addEventListener("mc-input", typedInBox);
  table.addEventListener("input", typedInBox);
  paramsField.addEventListener("mc-input", () => {
    edit();
    restartTimer(() => send({ what: "params", editRevision: revision, form: formEdits() }));
  });
  nameField.addEventListener("mc-input", () => (nameTyped = true));
  groupField.addEventListener("mc-input", () => (groupTyped = true));

  tailToggle.addEventListener("mc-change", () => {
    if (tailToggle.checked) {
      tailMode = "absolute";
      drawTails(newest);
      return;
    }
    tailMode = "off";
    drawTails(newest);
    edit();
    sendFields();
  });
  tailSelect.options = [
    { value: "absolute", label: "Values" },
    { value: "percentile", label: "Percentiles" },
  ];
  tailSelect.addEventListener("mc-change", () => {
    tailMode = tailSelect.value === "percentile" ? "percentile" : "absolute";
    drawTails(newest);
    edit();
    sendFields();
  });

  change.addEventListener("click", () => goChoose());
  const doUse = bindAction(use, () => goDefine());
  const doSave = bindAction(save, () => {
    cancelTimer();
    save.busy = true;
    send({ what: "save", editRevision: revision, form: formEdits() });
  });
  const doClose = bindAction(cancel, () => {
    cancelTimer();
    send({ what: "close" });
  });
  dialogKeys(doClose, () => (step === "choose" ? doUse() : doSave()));

  new ResizeObserver(() => {
    if (step === "define" && figure.clientWidth !== chartWidth) drawChart();
  }).observe(figure.parentElement ?? figure);

  // Until the first form both steps are empty and the define step shows.
  goDefine();
  use.label = "Use";

  return {
    error() {
      save.busy = false;
    },
    list(data: AssumptionForm) {
      receive(data);
    },
  };
}
