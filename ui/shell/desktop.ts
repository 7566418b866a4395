// The desktop page: the one page the browser shows. It trades the launch token for a session
// secret, reads the shell's single event stream and draws only what the stream says: the dock,
// and a frame per window with its title bar, close button and the window's page. Pages in the
// frames reach the application through it, each call labelled with the frame it came from.

type WindowState = {
  label: string;
  page: string;
  title: string;
  width: number;
  height: number;
  minWidth: number;
  minHeight: number;
  visible: boolean;
  dialog: boolean;
  listen: boolean;
  z: number;
  reloads: number;
};
type Frame = { state: WindowState; box: HTMLElement; title: HTMLElement; iframe: HTMLIFrameElement };
type Pending = { label: string; source: Window; callerId: number };

const SESSION_KEY = "vantrio-session";
const MAIN_MIN = { width: 720, height: 480 };
// The frames' places in the windows' area (desktop.css): a window's margin to the screen's edges,
// and where a dialog's frame starts when it fits.
const MARGIN = 16;
const DIALOG_TOP = 64;

const frames = new Map<string, Frame>();
const pending = new Map<number, Pending>();
let lastSeq = 0;
let drawn = false;
let nextCall = 1;
let secret: string | null = null;
let stopped = false;

function $(id: string): HTMLElement {
  const el = document.getElementById(id);
  if (!el) throw new Error(`the desktop has no element #${id}`);
  return el;
}

function notice(text: string) {
  const el = $("notice");
  el.textContent = text;
  el.hidden = text === "";
}

async function post(path: string, body: unknown): Promise<Response> {
  return fetch(path, {
    method: "POST",
    headers: { "X-Vantrio-Session": secret ?? "", "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
}

function action(body: Record<string, string>) {
  post("/__shell/desktop", body).catch(() => {});
}

function reply(to: Window, message: Record<string, unknown>) {
  to.postMessage({ vantrio: 1, ...message }, location.origin);
}

// ---- drawing -------------------------------------------------------------------------------

function place(frame: Frame) {
  const s = frame.state;
  frame.box.hidden = !s.visible;
  frame.box.classList.toggle("dialog", s.dialog);
  fit(frame);
  // Dialogs always float above the main window, each layer ordered by when it came forward.
  frame.box.style.zIndex = String((s.dialog ? 1_000_000 : 0) + s.z);
  frame.title.textContent = s.title;
  frame.iframe.title = s.title;
  frame.box.setAttribute("aria-label", s.title);
}

// A window's size on this screen. As the Mac keeps a window on its screen, a window that does not
// fit below the dock first moves up, then is cut to the room left, never below its minimum; its
// page scrolls what no longer fits, and a dialog page's footer stays at its foot, in sight.
function fit(frame: Frame) {
  const s = frame.state;
  const min = s.dialog ? { width: s.minWidth, height: s.minHeight } : {
    width: Math.max(s.minWidth, MAIN_MIN.width),
    height: Math.max(s.minHeight, MAIN_MIN.height),
  };
  let width = Math.max(s.width, min.width);
  let height = Math.max(s.height, min.height);
  frame.box.style.top = "";
  if (!frame.box.hidden) {
    const margin = MARGIN;
    const area = $("windows").getBoundingClientRect().top + window.scrollY;
    const chrome = {
      width: frame.box.offsetWidth - frame.iframe.offsetWidth,
      height: frame.box.offsetHeight - frame.iframe.offsetHeight,
    };
    const top = s.dialog ? DIALOG_TOP : margin;
    const below = window.innerHeight - area - margin - chrome.height;
    let moved = top;
    if (top + height > below) moved = Math.max(margin, below - height);
    if (moved !== top) frame.box.style.top = `${moved}px`;
    height = Math.max(min.height, Math.min(height, below - moved));
    const across = window.innerWidth - 2 * margin - chrome.width;
    width = Math.max(min.width, Math.min(width, across));
  }
  frame.iframe.style.width = `${width}px`;
  frame.iframe.style.height = `${height}px`;
}

function upsert(state: WindowState) {
  const known = frames.get(state.label);
  if (known) {
    const reload = state.reloads !== known.state.reloads;
    const moved = state.page !== known.state.page;
    known.state = state;
    place(known);
    if (moved) known.iframe.src = state.page;
    else if (reload) known.iframe.contentWindow?.location.reload();
    return;
  }
  const box = document.createElement("section");
  box.className = "frame";
  box.dataset.label = state.label;
  const bar = document.createElement("header");
  bar.className = "titlebar";
  const title = document.createElement("span");
  title.className = "title";
  const close = document.createElement("button");
  close.className = "close";
  close.type = "button";
  close.textContent = "×";
  close.setAttribute("aria-label", "Close");
  close.addEventListener("click", () => action({ action: "close", label: state.label }));
  bar.addEventListener("mousedown", () => {
    if (!isTop(state.label)) action({ action: "focus", label: state.label });
  });
  bar.append(title, close);
  const iframe = document.createElement("iframe");
  iframe.dataset.label = state.label;
  iframe.title = state.title;
  iframe.addEventListener("load", () => guard(iframe, state.label));
  iframe.src = state.page;
  box.append(bar, iframe);
  $("windows").append(box);
  const frame = { state, box, title, iframe };
  frames.set(state.label, frame);
  place(frame);
}

function isTop(label: string) {
  const mine = frames.get(label);
  if (!mine) return false;
  for (const f of frames.values()) {
    if (f !== mine && f.state.visible && f.state.dialog === mine.state.dialog && f.state.z > mine.state.z) return false;
  }
  return true;
}

function remove(label: string) {
  const frame = frames.get(label);
  if (!frame) return;
  frame.box.remove();
  frames.delete(label);
}

// Links and window.open that leave the origin go to the shell's navigation guard; the page
// stays where it was.
function guard(iframe: HTMLIFrameElement, label: string) {
  const win = iframe.contentWindow as (Window & typeof globalThis) | null;
  const doc = iframe.contentDocument;
  if (!win || !doc) return;
  const leaves = (href: string) => {
    try {
      return new URL(href, win.location.href).origin !== location.origin;
    } catch {
      return true;
    }
  };
  doc.addEventListener(
    "click",
    (e) => {
      const link = (e.composedPath().find((n) => n instanceof win.HTMLAnchorElement) as HTMLAnchorElement) ?? null;
      if (!link || !link.href || !leaves(link.href)) return;
      e.preventDefault();
      action({ action: "navigate", label, url: link.href });
    },
    true,
  );
  const open = win.open.bind(win);
  win.open = (url?: string | URL, ...rest: any[]) => {
    const href = url === undefined ? "" : String(url);
    if (href !== "" && leaves(href)) {
      action({ action: "navigate", label, url: new URL(href, win.location.href).href });
      return null;
    }
    return open(url, ...rest);
  };
}

// ---- the open panel ------------------------------------------------------------------------
// The system's open panel, drawn as a modal over every window: the caller's message, a path
// field, the listing of one folder (its folders and the files that may be chosen), OK and
// Cancel. The application checks every answer; a refusal is shown and the question stays.

type Question = { id: number; message: string };
type Listing = { path: string; parent: string | null; entries: { name: string; folder: boolean }[]; cut: boolean };
let question: Question | null = null;

async function askPicker(body: Record<string, unknown>): Promise<{ ok: boolean; status: number; text: string }> {
  try {
    const r = await post("/__shell/picker", body);
    return { ok: r.ok, status: r.status, text: await r.text() };
  } catch (err) {
    return { ok: false, status: 0, text: `the shell cannot be reached: ${err}` };
  }
}

function pickerError(text: string) {
  const el = $("picker-error");
  el.textContent = text;
  el.hidden = text === "";
}

function joinPath(folder: string, name: string) {
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

async function listFolder(path: string) {
  const asked = question;
  if (!asked) return;
  const r = await askPicker({ op: "list", id: asked.id, path });
  if (question !== asked) return;
  if (!r.ok) {
    pickerError(r.text);
    return;
  }
  pickerError("");
  const listing = JSON.parse(r.text) as Listing;
  const list = $("picker-list");
  list.replaceChildren();
  $("picker-folder").textContent = listing.path;
  const up = $("picker-up") as HTMLButtonElement;
  up.disabled = listing.parent === null;
  up.onclick = () => listing.parent !== null && listFolder(listing.parent);
  for (const entry of listing.entries) {
    const item = document.createElement("li");
    const button = document.createElement("button");
    button.type = "button";
    button.className = entry.folder ? "folder" : "file";
    button.textContent = entry.folder ? `${entry.name}/` : entry.name;
    const full = joinPath(listing.path, entry.name);
    button.addEventListener("click", () => {
      ($("picker-path") as HTMLInputElement).value = full;
      if (entry.folder) listFolder(full);
    });
    if (!entry.folder) button.addEventListener("dblclick", () => answerPicker(full));
    item.append(button);
    list.append(item);
  }
  if (listing.cut) {
    const item = document.createElement("li");
    item.className = "cut";
    item.textContent = "Only the first entries are listed: type the path.";
    list.append(item);
  }
}

async function answerPicker(path: string | null) {
  const asked = question;
  if (!asked) return;
  const r = await askPicker({ op: "answer", id: asked.id, path });
  if (question === asked && !r.ok && r.status !== 409) pickerError(r.text);
}

function drawPicker(next: Question | null) {
  const box = $("picker");
  if (next && question && next.id === question.id) return;
  question = next;
  box.hidden = next === null;
  document.body.classList.toggle("modal", next !== null);
  if (!next) return;
  $("picker-message").textContent = next.message;
  ($("picker-path") as HTMLInputElement).value = "";
  pickerError("");
  listFolder("");
  ($("picker-path") as HTMLInputElement).focus();
}

function startPicker() {
  const field = $("picker-path") as HTMLInputElement;
  $("picker-ok").addEventListener("click", () => answerPicker(field.value.trim()));
  $("picker-cancel").addEventListener("click", () => answerPicker(null));
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      answerPicker(field.value.trim());
    }
  });
  $("picker").addEventListener("keydown", (e) => {
    if (e.key === "Escape") {
      e.preventDefault();
      answerPicker(null);
    }
  });
}

// ---- the stream ----------------------------------------------------------------------------

function labelOf(source: MessageEventSource | null): string | null {
  for (const [label, frame] of frames) if (frame.iframe.contentWindow === source) return label;
  return null;
}

function loseAll(text: string) {
  for (const [id, p] of pending) reply(p.source, { id: p.callerId, ok: false, error: text });
  pending.clear();
}

function handle(entry: any) {
  if (typeof entry.seq === "number") lastSeq = Math.max(lastSeq, entry.seq);
  switch (entry.kind) {
    case "snapshot": {
      lastSeq = entry.seq;
      drawn = true;
      drawPicker(entry.picker ?? null);
      const seen = new Set<string>();
      for (const w of entry.windows as WindowState[]) {
        seen.add(w.label);
        upsert(w);
      }
      for (const label of [...frames.keys()]) if (!seen.has(label)) remove(label);
      if (entry.gap) loseAll("the answer was lost while the desktop reconnected");
      break;
    }
    case "window":
      upsert(entry.window);
      break;
    case "closed":
      remove(entry.label);
      break;
    case "picker":
      drawPicker(entry.picker ?? null);
      break;
    case "result": {
      const p = pending.get(entry.id);
      if (!p) break;
      pending.delete(entry.id);
      reply(p.source, { id: p.callerId, ok: entry.ok, value: entry.value, error: entry.error });
      break;
    }
    case "event":
      for (const frame of frames.values()) {
        if (!frame.state.listen || (entry.target !== null && entry.target !== frame.state.label)) continue;
        const win = frame.iframe.contentWindow;
        if (win) reply(win, { kind: "event", name: entry.name, payload: entry.payload });
      }
      break;
    case "note":
      showNote(String(entry.text ?? ""));
      break;
    case "replaced":
      stop("Another desktop took over. This one no longer drives Vantrio.");
      break;
    case "exit":
      stop("Vantrio has quit.");
      break;
  }
}

// A note of the stand-in Excel ("opened {file}") shown for ten seconds: where the workbook went.
let noteTimer: ReturnType<typeof setTimeout> | undefined;
function showNote(line: string) {
  const el = $("note");
  el.textContent = line.startsWith("opened ") ? `Excel opened ${line.slice(7)}` : line;
  el.hidden = false;
  clearTimeout(noteTimer);
  noteTimer = setTimeout(() => (el.hidden = true), 10000);
}

function stop(text: string) {
  stopped = true;
  loseAll(text);
  notice(text);
  document.body.classList.add("stopped");
}

async function connect() {
  while (!stopped) {
    let response: Response;
    try {
      // The first connection of this page starts from the snapshot; later ones pick up after
      // the last entry seen.
      const query = drawn ? `?after=${lastSeq}` : "";
      response = await fetch(`/__shell/stream${query}`, { headers: { "X-Vantrio-Session": secret ?? "" } });
    } catch {
      await new Promise((r) => setTimeout(r, 500));
      continue;
    }
    if (response.status === 403) {
      stop("This desktop is no longer attached. Open the address in shell.url again.");
      return;
    }
    if (!response.ok || !response.body) {
      await new Promise((r) => setTimeout(r, 500));
      continue;
    }
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let text = "";
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        text += decoder.decode(value, { stream: true });
        let cut: number;
        while ((cut = text.indexOf("\n")) >= 0) {
          const line = text.slice(0, cut).trim();
          text = text.slice(cut + 1);
          if (line !== "") handle(JSON.parse(line));
        }
      }
    } catch {
      // the connection broke: reconnect below
    }
    if (!stopped) await new Promise((r) => setTimeout(r, 300));
  }
}

// ---- calls from the frames ----------------------------------------------------------------

window.addEventListener("message", (e: MessageEvent) => {
  if (e.origin !== location.origin || stopped) return;
  const label = labelOf(e.source);
  const m = e.data;
  if (!label || !m || m.vantrio !== 1 || typeof m.id !== "number") return;
  const source = e.source as Window;
  const frame = frames.get(label)!;
  if (m.kind === "listen") {
    if (frame.state.listen) reply(source, { id: m.id, ok: true, value: null });
    else reply(source, { id: m.id, ok: false, error: `event.listen not allowed on window ${label}` });
    return;
  }
  if (m.kind !== "invoke") return;
  const id = nextCall++;
  pending.set(id, { label, source, callerId: m.id });
  post("/__shell/invoke", { window: label, id, cmd: m.cmd, args: m.args ?? {} })
    .then(async (r) => {
      if (r.status === 202) return;
      pending.delete(id);
      reply(source, { id: m.id, ok: false, error: (await r.text()) || `the shell refused the call (${r.status})` });
    })
    .catch((err) => {
      pending.delete(id);
      reply(source, { id: m.id, ok: false, error: `the shell cannot be reached: ${err}` });
    });
});

// ---- start ---------------------------------------------------------------------------------

async function start() {
  // A changed screen fits every window again.
  window.addEventListener("resize", () => frames.forEach(place));
  $("reopen").addEventListener("click", () => action({ action: "reopen" }));
  $("quit").addEventListener("click", () => action({ action: "quit" }));
  startPicker();
  const launch = /^#launch=([0-9a-f]{64})$/.exec(location.hash);
  if (location.hash !== "") history.replaceState(null, "", location.pathname);
  if (launch) {
    const r = await fetch("/__shell/attach", { method: "POST", headers: { "X-Vantrio-Session": launch[1] } }).catch(
      () => null,
    );
    if (r && r.ok) sessionStorage.setItem(SESSION_KEY, (await r.json()).session);
  }
  secret = sessionStorage.getItem(SESSION_KEY);
  if (!secret) {
    stop("This launch address was already used. Open the address in shell.url again.");
    return;
  }
  notice("");
  document.body.classList.add("attached");
  await connect();
}

start();

export {};
