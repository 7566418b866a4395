// Shared styles of the main window's own elements: the kit's base with the page's native
// controls, and the error box.
import { css } from "lit";
import { kitBase } from "./kitstyles.js";

const nativeControls = css`
  input,
  select,
  textarea,
  button {
    min-height: var(--mc-control-height);
    max-width: 100%;
    font: inherit;
    color: var(--mc-text);
    background: var(--mc-bg);
    border: var(--mc-border-width) solid var(--mc-control-border);
    border-radius: var(--mc-radius);
    padding: var(--mc-space-1) var(--mc-space-2);
  }
  input {
    min-width: 0;
  }
  button {
    font-weight: var(--mc-weight-strong);
    cursor: pointer;
  }
  button:hover {
    background: var(--mc-surface);
  }
  button:active {
    border-color: var(--mc-border);
  }
  button:disabled {
    background: var(--mc-surface);
    color: var(--mc-muted);
    border-color: var(--mc-border);
    cursor: default;
  }
  mc-message {
    margin-bottom: var(--mc-space-2);
  }
`;

export const base = css`
  ${kitBase}
  ${nativeControls}
`;

export const errBox = css`
  .err {
    background: var(--mc-surface);
    color: var(--mc-danger);
    border-inline-start: var(--mc-focus-width) solid currentColor;
    padding: var(--mc-space-2) var(--mc-space-3);
    border-radius: var(--mc-radius);
    font-size: var(--mc-text-small);
    margin-bottom: var(--mc-space-3);
    white-space: pre-wrap;
  }
`;
