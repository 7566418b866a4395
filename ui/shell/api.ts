// The shell's script interface, loaded first in every page's head: `window.vantrioShell` with
// `invoke(command, args)` and `listen(event, handler)`. A page runs in a frame of the desktop
// page, which labels each call with the frame's window and carries it to the application; the
// page itself holds no secret. A page opened anywhere else gets refusals.

type Handler = (event: { event: string; payload: unknown }) => void;
type Waiting = { resolve: (value: any) => void; reject: (reason: string) => void };

(() => {
  const OUTSIDE = "this page is not inside the Vantrio desktop";

  // The desktop: our parent, when it is the top page of our own origin at /desktop.
  function desktop(): Window | null {
    try {
      const parent = window.parent;
      if (parent === window || parent !== window.top) return null;
      if (parent.location.origin !== location.origin || parent.location.pathname !== "/desktop") return null;
      return parent;
    } catch {
      return null;  // a parent of another origin
    }
  }

  let next = 1;
  const waiting = new Map<number, Waiting>();
  const handlers = new Map<string, Set<Handler>>();

  function ask(message: Record<string, unknown>): Promise<any> {
    const target = desktop();
    if (!target) return Promise.reject(OUTSIDE);
    const id = next++;
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      target.postMessage({ vantrio: 1, id, ...message }, location.origin);
    });
  }

  window.addEventListener("message", (e: MessageEvent) => {
    if (e.origin !== location.origin || e.source !== desktop()) return;
    const m = e.data;
    if (!m || m.vantrio !== 1) return;
    if (m.kind === "event") {
      for (const handler of [...(handlers.get(m.name) ?? [])]) {
        try {
          handler({ event: m.name, payload: m.payload });
        } catch (err) {
          console.error(err);
        }
      }
      return;
    }
    const w = waiting.get(m.id);
    if (!w) return;
    waiting.delete(m.id);
    if (m.ok) w.resolve(m.value);
    else w.reject(String(m.error));
  });

  function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return ask({ kind: "invoke", cmd, args });
  }

  // Resolves with the function that stops listening; rejected for a window that may not listen.
  async function listen(event: string, handler: Handler): Promise<() => void> {
    await ask({ kind: "listen", event });
    let set = handlers.get(event);
    if (!set) handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      handlers.get(event)?.delete(handler);
    };
  }

  Object.defineProperty(window, "vantrioShell", {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
  });
})();
