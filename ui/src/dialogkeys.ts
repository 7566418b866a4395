// Keys of a dialog page: Escape closes and Enter submits, wherever the focus is, unless the
// focused control keeps the key for itself. Actions go through bindAction, so a disabled or busy
// button is not pressed by its key either.

type Pressable = HTMLElement & { disabled?: boolean; busy?: boolean };

// Runs `action` on the button's "mc-activate" unless the button is then disabled or busy; the
// same guarded action is returned for the keys.
export function bindAction(button: Pressable, action: () => void): () => void {
  const guarded = () => {
    if (button.disabled || button.busy) return;
    action();
  };
  button.addEventListener("mc-activate", guarded);
  return guarded;
}

// The focused native control: the first HTML element on the key's path, through shadow roots.
function focusedControl(event: KeyboardEvent): HTMLElement | null {
  for (const target of event.composedPath()) {
    if (target instanceof HTMLElement) return target;
  }
  return null;
}

const KEEPS_ENTER = new Set(["BUTTON", "SELECT", "TEXTAREA", "A", "SUMMARY"]);

// Decides what a key press does; "close", "submit" or nothing. Pure over the event, so the rule
// is one place.
export function keyAction(event: KeyboardEvent, canSubmit: boolean): "close" | "submit" | null {
  if (event.defaultPrevented || event.isComposing || event.repeat) return null;
  if (event.altKey || event.ctrlKey || event.metaKey) return null;
  const control = focusedControl(event);
  if (control?.isContentEditable) return null;
  if (event.key === "Escape") return control?.tagName === "SELECT" ? null : "close";
  if (event.key === "Enter" && canSubmit) return control && KEEPS_ENTER.has(control.tagName) ? null : "submit";
  return null;
}

// One key listener for the whole page; answers the function that removes it.
export function dialogKeys(close: () => void, submit?: () => void): () => void {
  const listener = (event: KeyboardEvent) => {
    const what = keyAction(event, submit !== undefined);
    if (!what) return;
    event.preventDefault();
    if (what === "close") close();
    else submit?.();
  };
  document.addEventListener("keydown", listener);
  return () => document.removeEventListener("keydown", listener);
}
