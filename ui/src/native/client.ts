// The window client: the shell's invoke, and the dialog-window protocol spoken over it. A page
// connects to its window's command, which sends "ready" at once; replies are painted into the
// page's error line (#error) and handed to the view.
import { $, safeMessage } from "../dom.js";
import type { Action, Reply, Send, View } from "../windowprotocol.js";

type Shell = { invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown> };

// Calls a named command with one argument object; rejected with the command's failure text.
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = (globalThis as { vantrioShell?: Shell }).vantrioShell;
  if (!shell) return Promise.reject(new Error("the window shell's interface is missing"));
  return shell.invoke(command, args) as Promise<T>;
}

function isReply(value: unknown): value is { what: unknown; data?: unknown; message?: unknown } {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Paints one reply: null shows nothing; an error fills #error; anything else clears it and goes
// to the view's list handler.
export function paint<T>(reply: Reply<T> | unknown, view: View<T>): void {
  if (reply === null || reply === undefined) return;
  const line = $("error");
  if (isReply(reply) && reply.what === "error") {
    line.textContent = typeof reply.message === "string" ? reply.message : String(reply.message ?? "");
    view.error();
    return;
  }
  line.textContent = "";
  view.list((isReply(reply) ? reply.data : undefined) as T);
}

// Connects the page to its protocol command: {"what": "ready"} goes first, at once; answers the
// send function for the page's later actions.
export function connectNative<T = unknown>(command: string, view: View<T>): Send {
  const send: Send = (action: Action) =>
    invoke<Reply<T>>(command, { payload: JSON.stringify(action) }).then(
      (reply) => paint(reply, view),
      (error: unknown) => paint<T>({ what: "error", message: safeMessage(error) }, view),
    );
  void send({ what: "ready" });
  return send;
}
