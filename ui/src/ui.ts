// The main window's shared elements. `mc-issues` lists the messages of a model or a run: errors
// first, the messages of one grouped code under one heading, each with its way to the cell.
// Every text of a workbook reaches the page through text bindings only.
import { LitElement, html, nothing } from "lit";
import { emitAppEvent } from "./appevents.js";
import { groupIssues, type Issue, type Message } from "./issues.js";
import "./results.js";

const ICONS: Record<string, string> = { error: "\u26D4\uFE0E", warning: "⚠", notice: "ⓘ" };

export class Issues extends LitElement {
  static properties = { items: { attribute: false } };
  items: Message[] = [];

  // Drawn into the element itself, so the window's style block reaches it.
  protected createRenderRoot() {
    return this;
  }

  protected updated() {
    this.hidden = this.items.length === 0;
  }

  private select(message: Message) {
    emitAppEvent(this, "select", message);
  }

  private head(issue: Issue, title: string) {
    return html`<div class="issue-head ${issue.severity}">
      <span class="icon" aria-hidden="true">${ICONS[issue.severity] ?? ICONS.notice}</span>
      <strong class="title">${title}</strong>
      ${issue.kind === "single" && issue.message.action === "select" && issue.message.select
        ? html`<button type="button" class="link" @click=${() => this.select(issue.message)}>${issue.message.action_label || "Select"}</button>`
        : nothing}
    </div>`;
  }

  render() {
    return html`<ul class="issues">
      ${groupIssues(this.items).map((issue) =>
        issue.kind === "single"
          ? html`<li class="issue">
              ${this.head(issue, issue.message.title)}
              ${issue.message.detail ? html`<p class="issue-detail">${issue.message.detail}</p>` : nothing}
            </li>`
          : html`<li class="issue">
              ${this.head(issue, issue.heading)}
              <ul class="issue-lines">
                ${issue.lines.map(
                  (line) => html`<li title=${line.message.detail ?? ""}>
                    <span class="issue-label">${line.label}</span>
                    ${line.place !== line.label ? html`<span class="issue-place">${line.place}</span>` : nothing}
                    <button type="button" class="link" aria-label=${`Select ${line.place}`} @click=${() => this.select(line.message)}>Select</button>
                  </li>`,
                )}
              </ul>
            </li>`,
      )}
    </ul>`;
  }
}

if (!customElements.get("mc-issues")) customElements.define("mc-issues", Issues);
