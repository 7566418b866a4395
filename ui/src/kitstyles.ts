// The shadow styles of the kit's elements. Tokens come from tokens.css through inheritance of
// custom properties, so a theme switch on the root reaches every shadow root.
import { css } from "lit";

export const kitBase = css`
  :host {
    display: block;
    min-width: 0;
    color: var(--mc-text);
    overflow-wrap: anywhere;
    font-family: var(--mc-font);
  }
  [hidden] {
    display: none !important;
  }
  *,
  *::before,
  *::after {
    box-sizing: border-box;
  }
  p {
    margin: 0;
  }
  :is(a, button, input, select, textarea, summary, [tabindex]):focus-visible {
    outline: var(--mc-focus-width) solid var(--mc-mark);
    outline-offset: var(--mc-focus-offset);
  }
  @media (forced-colors: active) {
    :is(a, button, input, select, textarea, summary, [tabindex]):focus-visible {
      outline-color: Highlight;
    }
  }
`;

export const kitButton = css`
  :host {
    display: inline-block;
    max-width: 100%;
  }
  button {
    display: inline-grid;
    width: 100%;
    min-height: var(--mc-control-height);
    padding: var(--mc-space-1) var(--mc-space-3);
    font: inherit;
    font-weight: var(--mc-weight-strong);
    border: var(--mc-border-width) solid var(--mc-control-border);
    border-radius: var(--mc-radius);
    background: var(--mc-bg);
    color: var(--mc-text);
    cursor: pointer;
  }
  /* Both labels share one grid cell: the button is as wide as the wider one. */
  .label {
    grid-area: 1 / 1;
  }
  .label[aria-hidden="true"] {
    visibility: hidden;
  }
  button:not(:disabled):not([aria-busy="true"]):hover {
    background: var(--mc-surface);
  }
  button:not(:disabled):not([aria-busy="true"]):active {
    border-color: var(--mc-border);
  }
  :host([variant="primary"]) button {
    background: var(--mc-accent);
    color: var(--mc-on-accent);
    border-color: var(--mc-primary-border);
  }
  :host([variant="primary"]) button:not(:disabled):not([aria-busy="true"]):hover {
    background: var(--mc-accent);
    filter: brightness(0.9);
  }
  :host([variant="primary"]) button:not(:disabled):not([aria-busy="true"]):active {
    filter: brightness(0.8);
  }
  :host([variant="text"]) button {
    color: var(--mc-mark);
    border-color: var(--mc-border);
    background: transparent;
  }
  :host([variant="text"]) button:not(:disabled):not([aria-busy="true"]):hover {
    background: var(--mc-surface);
  }
  button:disabled,
  :host([variant]) button:disabled {
    background: var(--mc-surface);
    color: var(--mc-muted);
    border-color: var(--mc-border);
    cursor: default;
    opacity: 0.55;
    filter: none;
  }
  button[aria-busy="true"] {
    cursor: progress;
  }
  :host([variant="primary"]) button[aria-busy="true"] {
    opacity: 0.8;
  }
  @media (forced-colors: active) {
    button:disabled,
    button[aria-busy="true"] {
      color: GrayText;
      border-color: GrayText;
    }
  }
`;

export const kitField = css`
  label,
  legend {
    display: block;
    margin-bottom: var(--mc-space-1);
  }
  input,
  select,
  textarea {
    width: 100%;
    min-height: var(--mc-control-height);
    padding: var(--mc-space-1) var(--mc-space-2);
    font: inherit;
    color: var(--mc-text);
    border: var(--mc-border-width) solid var(--mc-control-border);
    border-radius: var(--mc-radius);
    background: var(--mc-bg);
  }
  textarea {
    resize: vertical;
  }
  input:hover,
  select:hover,
  textarea:hover {
    border-color: var(--mc-muted);
  }
  input:read-only:not([type="checkbox"]):not([type="radio"]),
  textarea:read-only {
    background: var(--mc-surface);
  }
  [aria-invalid="true"] {
    border-color: var(--mc-danger);
  }
  @media (forced-colors: active) {
    [aria-invalid="true"] {
      border-style: dashed;
    }
  }
  input:disabled,
  select:disabled,
  textarea:disabled {
    background: var(--mc-surface);
    color: var(--mc-muted);
    border-color: var(--mc-border);
  }
  .help {
    margin-top: var(--mc-space-1);
    font-size: var(--mc-text-small);
    color: var(--mc-muted);
  }
  .help.error {
    color: var(--mc-danger);
  }
  fieldset {
    border: 0;
    margin: 0;
    padding: 0;
    min-width: 0;
  }
  .choice {
    display: flex;
    align-items: center;
    gap: var(--mc-space-2);
    min-height: var(--mc-control-height);
    margin: 0;
  }
  .choice input {
    width: var(--mc-space-4);
    height: var(--mc-space-4);
    min-height: 0;
    margin: 0;
    accent-color: var(--mc-mark);
  }
  fieldset:disabled {
    color: var(--mc-muted);
  }
`;

export const kitMessage = css`
  .message {
    white-space: pre-line;
    font-size: var(--mc-text-small);
    color: var(--mc-muted);
  }
  ::slotted(.detail) {
    white-space: pre-wrap;
  }
  .heading {
    display: block;
    font-weight: var(--mc-weight-strong);
  }
  :host([tone="warning"]) .message,
  :host([tone="error"]) .message {
    padding: var(--mc-space-2) var(--mc-space-3);
    border-radius: var(--mc-radius);
    background: var(--mc-surface);
    border-inline-start: var(--mc-focus-width) solid currentColor;
  }
  :host([tone="warning"]) .message {
    color: var(--mc-text);
    border-inline-start-color: var(--mc-warn);
  }
  :host([tone="error"]) .message {
    color: var(--mc-danger);
  }
  @media (forced-colors: active) {
    .message {
      border: 1px solid;
    }
  }
`;

export const kitLayout = css`
  h1,
  h2 {
    margin: 0;
    font-weight: var(--mc-weight-strong);
  }
  h1 {
    font-size: var(--mc-text-title);
  }
  h2 {
    font-size: var(--mc-text-body);
  }
  .dialog {
    padding: var(--mc-space-4);
    display: flex;
    flex-direction: column;
    flex: 1;
  }
  :host {
    display: flex;
    flex-direction: column;
  }
  .content {
    display: grid;
    gap: var(--mc-space-4);
    margin-top: var(--mc-space-4);
    flex: 1;
    align-content: start;
  }
  .description {
    color: var(--mc-muted);
    font-size: var(--mc-text-small);
    margin-top: var(--mc-space-1);
  }
  footer {
    display: flex;
    flex-wrap: wrap;
    justify-content: flex-end;
    gap: var(--mc-space-2);
    position: sticky;
    bottom: 0;
    /* Over whatever of the content sticks as it scrolls under it (a grid's head row and column). */
    z-index: 10;
    background: var(--mc-bg);
    padding: var(--mc-space-3) 0;
    border-top: var(--mc-border-width) solid var(--mc-border);
    margin-bottom: calc(-1 * var(--mc-space-4));
    margin-top: var(--mc-space-4);
  }
`;
