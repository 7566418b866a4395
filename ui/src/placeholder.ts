// Stands in for a page whose own issue has not landed yet: its name and what it will hold.
import { LitElement, css, html } from "lit";

export class McPlaceholder extends LitElement {
  static properties = {
    heading: { type: String },
    page: { type: String },
  };
  heading = "";
  page = "";

  static styles = css`
    :host {
      display: block;
      font-family: var(--mc-font);
      color: var(--mc-text);
    }
    p {
      color: var(--mc-muted);
      font-size: var(--mc-text-small);
    }
  `;

  render() {
    return html`<h1>${this.heading}</h1>
      <p>This page (${this.page}) is a placeholder.</p>`;
  }
}

customElements.define("mc-placeholder", McPlaceholder);
