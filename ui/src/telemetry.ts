// Usage reports: short codes and counts of what the user does and how runs and model checks end,
// never a cell, a name or a value. Events are scrubbed, queued and posted in batches of 50.

export const BATCH = 50;
export const QUEUE_LIMIT = 500;
export const ERRORS_PER_SESSION = 20;
export const SESSION_QUIET_MS = 30 * 60 * 1000;
export const FLUSH_EVERY_MS = 5000;
export const POST_TIMEOUT_MS = 10000;
export const CLIENT_ID_KEY = "mc-telemetry-client-id";
export const ENABLED_KEY = "mc-telemetry-enabled";
export const BATCH_PATH = "/api/telemetry/batch?app=vantrio";

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

// The shapes a text must have to be sent as it is.
const CODE = /^(?:[a-z][a-z_-]{0,47}|mc[A-Z][A-Za-z]{0,40}|(?:[A-Z][A-Za-z]{0,40})?(?:Error|Failure|Exception))$/;
const SHAPES: Record<string, RegExp> = {
  locale: /^[a-z]{2,3}(?:-[A-Z][a-z]{3})?(?:-(?:[A-Z]{2}|\d{3}))?$/,
  excelVersion: /^\d{1,5}(?:\.\d{1,6}){0,3}$/,
};

export function isCode(text: string): boolean {
  return CODE.test(text);
}

function plain(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

// A value as it may leave the machine; undefined when it is dropped altogether.
export function scrub(value: unknown, key?: string): Json | undefined {
  if (value === null || typeof value === "boolean") return value;
  if (typeof value === "number") return Number.isFinite(value) ? value : null;
  if (typeof value === "string") {
    const shape = (key !== undefined && Object.hasOwn(SHAPES, key) ? SHAPES[key] : undefined) ?? CODE;
    return shape.test(value) ? value : "other";
  }
  if (Array.isArray(value)) {
    const out: Json[] = [];
    for (const element of value) {
      const s = scrub(element, key);
      if (s !== undefined) out.push(s);
    }
    return out;
  }
  if (plain(value)) {
    const out: { [key: string]: Json } = {};
    for (const [k, v] of Object.entries(value)) {
      const s = scrub(v, k);
      if (s !== undefined) out[k] = s;
    }
    return out;
  }
  return undefined;
}

export function errorClass(failure: unknown): string {
  if (failure instanceof Error && CODE.test(failure.name) && /^[A-Z]/.test(failure.name)) return failure.name;
  return "Error";
}

export function codes(messages: readonly { code: string }[] | null | undefined): string[] {
  return (messages ?? []).map((m) => m.code);
}

// Storage as the client uses it (the page's localStorage, or a stand-in in tests).
export interface Store {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

// The page's local storage, or null where the page may not use it.
export function pageStorage(): Store | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function enabled(storage: Store | null | undefined): boolean {
  try {
    return storage?.getItem(ENABLED_KEY) !== "false";
  } catch {
    return true;
  }
}

export interface PostInit {
  method: "POST";
  headers: Record<string, string>;
  body: string;
  keepalive: boolean;
}
export type Post = (url: string, init: PostInit) => Promise<unknown>;

// What the client needs of its page; every member has a default from the page itself.
export interface Env {
  storage?: Store | null;
  now?: () => number; // wall time, ms since the epoch
  clock?: () => number; // ms since the page loaded
  uuid?: () => string;
  setInterval?: (run: () => void, ms: number) => unknown;
  clearInterval?: (timer: unknown) => void;
  // Calls run whenever the page is hidden; returns what removes the listener.
  onHidden?: (run: () => void) => () => void;
}

export interface EventRecord {
  id: string;
  clientId: string;
  timestamp: number;
  wallTime: number;
  sessionId: string;
  sequenceNumber: number;
  source: { plugin: string; version: string };
  type: string;
  severity: number;
  data: Json | undefined;
}

export interface Client {
  track(type: string, data: unknown): void;
  flush(): void;
  readonly queued: readonly EventRecord[];
  // Starts the timed and page-hide flushes; stop ends both and drops what is queued, unsent.
  start(): void;
  stop(): void;
}

function pageHidden(run: () => void): () => void {
  if (typeof document === "undefined") return () => {};
  const listener = () => {
    if (document.visibilityState === "hidden") run();
  };
  document.addEventListener("visibilitychange", listener);
  return () => document.removeEventListener("visibilitychange", listener);
}

export function createTelemetry(origin: string, version: string, post: Post, env: Env = {}): Client {
  const storage = env.storage === undefined ? pageStorage() : env.storage;
  const now = env.now ?? (() => Date.now());
  const clock = env.clock ?? (() => performance.now());
  const uuid = env.uuid ?? (() => crypto.randomUUID());
  const every = env.setInterval ?? ((run: () => void, ms: number) => setInterval(run, ms));
  const cancel = env.clearInterval ?? ((timer: unknown) => clearInterval(timer as ReturnType<typeof setInterval>));
  const onHidden = env.onHidden ?? pageHidden;

  let clientId = "";
  try {
    clientId = storage?.getItem(CLIENT_ID_KEY) ?? "";
    if (!clientId) {
      clientId = uuid();
      storage?.setItem(CLIENT_ID_KEY, clientId);
    }
  } catch {
    clientId ||= uuid();
  }
  let sessionId = uuid();
  let sequence = 0;
  let errors = 0;
  let lastWall = 0;
  let sessionStart: unknown = undefined;
  let context: unknown = undefined;
  let contextText: string | null = null;
  let queue: EventRecord[] = [];
  let timer: unknown = null;
  let unlisten: (() => void) | null = null;
  let stopped = false;
  const url = origin + BATCH_PATH;

  const append = (type: string, data: unknown, wall: number) => {
    queue.push({
      id: uuid(),
      clientId,
      timestamp: clock(),
      wallTime: wall,
      sessionId,
      sequenceNumber: sequence++,
      source: { plugin: "vantrio", version },
      type,
      severity: type === "error" ? 3 : 1,
      data: scrub(data),
    });
    if (queue.length > QUEUE_LIMIT) queue = queue.slice(queue.length - QUEUE_LIMIT);
    if (queue.length >= BATCH) client.flush();
  };

  const client: Client = {
    get queued() {
      return queue;
    },
    track(type, data) {
      if (stopped) return;
      const wall = now();
      if (lastWall !== 0 && wall - lastWall > SESSION_QUIET_MS) {
        sessionId = uuid();
        sequence = 0;
        errors = 0;
        if (sessionStart !== undefined) append("session.start", sessionStart, wall);
        if (context !== undefined) append("context.snapshot", context, wall);
      }
      lastWall = wall;
      if (type === "error" && ++errors > ERRORS_PER_SESSION) return;
      if (type === "session.start") sessionStart = data;
      if (type === "context.snapshot") {
        const text = JSON.stringify(data);
        if (text === contextText) return;
        contextText = text;
        context = data;
      }
      append(type, data, wall);
    },
    flush() {
      if (stopped || queue.length === 0) return;
      const batch = queue.slice(0, BATCH);
      queue = queue.slice(BATCH);
      const init: PostInit = {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(batch),
        keepalive: true,
      };
      // A failed post loses its batch: reports are never retried.
      post(url, init).catch(() => {});
    },
    start() {
      if (stopped || timer !== null) return;
      timer = every(() => client.flush(), FLUSH_EVERY_MS);
      unlisten = onHidden(() => client.flush());
    },
    stop() {
      stopped = true;
      if (timer !== null) cancel(timer);
      timer = null;
      unlisten?.();
      unlisten = null;
      queue = [];
    },
  };
  return client;
}

// The one active client of the page.
let active: Client | null = null;

export function activeClient(): Client | null {
  return active;
}

// Replaces the active client; the one replaced stops for good: its timer and page-hide listener
// end and what it still holds is never sent, so nothing goes out after the user turns reports off.
export function install(client: Client | null): void {
  if (active && active !== client) active.stop();
  active = client;
}

export function startTelemetry(origin: string, version: string, post: Post, env: Env = {}): void {
  const storage = env.storage === undefined ? pageStorage() : env.storage;
  if (active || !enabled(storage)) return;
  const client = createTelemetry(origin, version, post, env);
  install(client);
  client.start();
}

export function track(type: string, data: unknown): void {
  try {
    active?.track(type, data);
  } catch {
    // recording never fails its caller
  }
}

export function report(where: string, failure: unknown): void {
  track("error", { where, name: errorClass(failure) });
}
