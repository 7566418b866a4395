// Choices made inside the main window's elements reach the window as one bubbling event,
// "mc-action", that crosses shadow roots.
export interface AppAction {
  what: string;
  message: unknown;
}

export function emitAppEvent(from: EventTarget, what: string, message: unknown): void {
  from.dispatchEvent(new CustomEvent<AppAction>("mc-action", { bubbles: true, composed: true, detail: { what, message } }));
}
