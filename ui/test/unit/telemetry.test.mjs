import { test } from "node:test";
import assert from "node:assert/strict";
import * as t from "../../src/telemetry.ts";
import { viaApp, startNativeTelemetry } from "../../src/native/nativetelemetry.ts";

// A fake page: wall clock, timers, page-hide listeners, storage and posts, all by hand.
function fakePage({ stored = {} } = {}) {
  const page = {
    wall: 1_700_000_000_000,
    timers: new Map(),
    hidden: new Set(),
    posts: [],
    failPosts: false,
    store: new Map(Object.entries(stored)),
    n: 0,
  };
  page.env = {
    storage: { getItem: (k) => (page.store.has(k) ? page.store.get(k) : null), setItem: (k, v) => page.store.set(k, v) },
    now: () => page.wall,
    clock: () => 42.5,
    uuid: () => `id-${++page.n}`,
    setInterval: (run, ms) => {
      const id = Symbol("timer");
      page.timers.set(id, { run, ms });
      return id;
    },
    clearInterval: (id) => page.timers.delete(id),
    onHidden: (run) => {
      page.hidden.add(run);
      return () => page.hidden.delete(run);
    },
  };
  page.post = async (url, init) => {
    page.posts.push({ url, init, batch: JSON.parse(init.body) });
    if (page.failPosts) throw new Error("offline");
  };
  page.tick = () => [...page.timers.values()].forEach((x) => x.run());
  page.hide = () => [...page.hidden].forEach((run) => run());
  return page;
}

test("scrub keeps codes and the keyed shapes, and nothing else", () => {
  const cases = [
    [{ book: "Q3 Budget.xlsx" }, { book: "other" }],
    [{ s: "monte-carlo", id: "mcRun", name: "TypeError", r: "excel_mode_run_failed" }, { s: "monte-carlo", id: "mcRun", name: "TypeError", r: "excel_mode_run_failed" }],
    [{ locale: "en-US" }, { locale: "en-US" }],
    [{ locale: "zh-Hant-TW" }, { locale: "zh-Hant-TW" }],
    [{ locale: "EN" }, { locale: "other" }],
    [{ excelVersion: "16.89" }, { excelVersion: "16.89" }],
    [{ excelVersion: "16.89 (24091630)" }, { excelVersion: "other" }],
    [{ n: Infinity, m: NaN, k: 3.5, b: false, z: null }, { n: null, m: null, k: 3.5, b: false, z: null }],
    [{ list: ["ok_code", "Not a code", 1] }, { list: ["ok_code", "other", 1] }],
    [{ nested: { locale: "de", x: "A1" } }, { nested: { locale: "de", x: "other" } }],
    [{ f: () => 1, u: undefined, d: new Date(0), keep: true }, { keep: true }],
    [{ long: "a".repeat(48), tooLong: "a".repeat(49) }, { long: "a".repeat(48), tooLong: "other" }],
  ];
  for (const [data, want] of cases) assert.deepEqual(t.scrub(data), want, JSON.stringify(data));
});

test("the error class is a code-shaped name that starts upper-case, else Error", () => {
  class ParseFailure extends Error {}
  ParseFailure.prototype.name = "ParseFailure";
  const odd = new Error("x");
  odd.name = "my error";
  const cases = [[new TypeError("x"), "TypeError"], [new ParseFailure("x"), "ParseFailure"], [odd, "Error"], ["text", "Error"], [{ name: "TypeError" }, "Error"], [null, "Error"]];
  for (const [failure, want] of cases) assert.equal(t.errorClass(failure), want);
});

test("records carry the fields in order, and a batch goes out at 50 or on the timer", async () => {
  const page = fakePage();
  const c = t.createTelemetry("https://127.0.0.1:9", "mac-1.2.3", page.post, page.env);
  c.start();
  c.track("session.start", { platform: "mac" });
  const [record] = c.queued;
  assert.deepEqual(Object.keys(record), ["id", "clientId", "timestamp", "wallTime", "sessionId", "sequenceNumber", "source", "type", "severity", "data"]);
  assert.deepEqual(record.source, { plugin: "vantrio", version: "mac-1.2.3" });
  assert.equal(record.clientId, page.store.get(t.CLIENT_ID_KEY));
  assert.equal(record.severity, 1);
  page.tick();
  assert.equal(page.posts.length, 1);
  assert.equal(page.posts[0].url, "https://127.0.0.1:9/api/telemetry/batch?app=vantrio");
  assert.deepEqual([page.posts[0].init.method, page.posts[0].init.headers["Content-Type"], page.posts[0].init.keepalive], ["POST", "application/json", true]);
  for (let i = 0; i < 120; i++) c.track("command.execute", { id: "mcRun" });
  assert.deepEqual(page.posts.slice(1).map((p) => p.batch.length), [50, 50]);
  page.hide();
  assert.deepEqual(page.posts.slice(3).map((p) => p.batch.length), [20]);
  assert.deepEqual(page.posts.flatMap((p) => p.batch).map((r) => r.sequenceNumber), Array.from({ length: 121 }, (_, i) => i));
  c.stop();
});

test("the 21st error of a session is dropped", () => {
  const page = fakePage();
  const c = t.createTelemetry("o", "v", page.post, page.env);
  for (let i = 0; i < 25; i++) c.track("error", { where: "startup", name: "Error" });
  assert.equal(c.queued.filter((r) => r.type === "error").length, 20);
  assert.equal(c.queued[0].severity, 3);
});

test("31 quiet minutes start a new session headed by the remembered start and context", () => {
  const page = fakePage();
  const c = t.createTelemetry("o", "v", page.post, page.env);
  c.track("session.start", { platform: "mac" });
  c.track("context.snapshot", { vantrioContext: { locale: "en" } });
  page.wall += 31 * 60 * 1000;
  c.track("command.execute", { id: "mcRun" });
  const types = c.queued.map((r) => [r.type, r.sequenceNumber, r.sessionId]);
  assert.deepEqual(types.slice(2).map(([type, n]) => [type, n]), [["session.start", 0], ["context.snapshot", 1], ["command.execute", 2]]);
  assert.notEqual(types[0][2], types[2][2]);
  assert.equal(c.queued[2].wallTime, page.wall);
  // 30 minutes exactly is still the same session
  page.wall += 30 * 60 * 1000;
  c.track("command.execute", { id: "mcRun" });
  assert.equal(c.queued.at(-1).sequenceNumber, 3);
});

test("two identical context snapshots in a row send one record", () => {
  const page = fakePage();
  const c = t.createTelemetry("o", "v", page.post, page.env);
  c.track("context.snapshot", { vantrioContext: { locale: "en" } });
  c.track("context.snapshot", { vantrioContext: { locale: "en" } });
  c.track("context.snapshot", { vantrioContext: { locale: "de" } });
  assert.equal(c.queued.length, 2);
});

test("with 501 events queued, the oldest goes; a failed post loses its batch", async () => {
  const page = fakePage();
  page.failPosts = true;
  const c = t.createTelemetry("o", "v", page.post, page.env);
  // Posts that cannot keep up: the batch-size trigger takes nothing off the queue.
  const flush = c.flush;
  c.flush = () => {};
  for (let i = 0; i < 501; i++) c.track("command.execute", { id: "mcRun", n: i });
  assert.equal(c.queued.length, 500);
  assert.deepEqual([c.queued[0].data.n, c.queued.at(-1).data.n], [1, 500]);
  c.flush = flush;
  c.flush();
  await new Promise((r) => setImmediate(r));
  c.flush();
  assert.deepEqual([page.posts.length, c.queued.length], [2, 400]);
  assert.equal(page.posts[1].batch[0].data.n, 51); // nothing retried
});

test("stored false: nothing is recorded or posted", () => {
  const page = fakePage({ stored: { [t.ENABLED_KEY]: "false" } });
  assert.equal(t.enabled(page.env.storage), false);
  t.startTelemetry("o", "v", page.post, page.env);
  assert.equal(t.activeClient(), null);
  t.track("session.start", { platform: "mac" });
  page.tick();
  assert.deepEqual([page.posts.length, page.timers.size], [0, 0]);
  assert.equal(t.enabled({ getItem: () => { throw new Error("denied"); } }), true);
  assert.equal(t.enabled(fakePage({ stored: { [t.ENABLED_KEY]: "no" } }).env.storage), true);
});

test("switched off: nothing is posted after, and off/on cycles leave one timer and one listener", () => {
  const page = fakePage();
  t.startTelemetry("o", "v", page.post, page.env);
  t.track("command.execute", { id: "mcRun" });
  t.install(null); // the user turns reports off
  page.tick();
  page.hide();
  assert.equal(page.posts.length, 0);
  assert.deepEqual([page.timers.size, page.hidden.size], [0, 0]);
  for (let i = 0; i < 3; i++) {
    t.startTelemetry("o", "v", page.post, page.env);
    t.track("command.execute", { id: "mcRun" });
    t.install(null);
  }
  t.startTelemetry("o", "v", page.post, page.env);
  assert.deepEqual([page.timers.size, page.hidden.size], [1, 1]);
  // a second start while a client is active changes nothing
  t.startTelemetry("o", "v", page.post, page.env);
  assert.equal(page.timers.size, 1);
  t.track("command.execute", { id: "mcRun" });
  page.tick();
  assert.equal(page.posts.length, 1);
  assert.equal(page.posts[0].batch.length, 1);
  t.install(null);
});

test("recording never fails its caller", () => {
  t.install({ track: () => { throw new Error("boom"); }, stop() {}, flush() {}, start() {}, queued: [] });
  assert.doesNotThrow(() => t.track("x", {}));
  assert.doesNotThrow(() => t.report("startup", new TypeError("x")));
  t.install(null);
});

test("through the back end: corvane_post, and every attempt in the log", async () => {
  const calls = [];
  let answer = { ok: true, status: 204, text: "" };
  const invoke = async (command, args) => {
    calls.push([command, args]);
    if (command === "corvane_post") return answer;
    if (command === "app_info") return { version: "1.2.3", excel: "16.89", release: false };
    return null;
  };
  const post = viaApp(invoke);
  await post("https://h/api", { method: "POST", headers: {}, body: "[1]", keepalive: true });
  answer = { failed: "request timed out" };
  await assert.rejects(post("https://h/api", { method: "POST", headers: {}, body: "[2]", keepalive: true }), /request timed out/);
  assert.deepEqual(calls.filter(([c]) => c === "corvane_post").map(([, a]) => a), [
    { url: "https://h/api", body: "[1]", timeoutMs: 10000 },
    { url: "https://h/api", body: "[2]", timeoutMs: 10000 },
  ]);
  assert.deepEqual(calls.filter(([c]) => c === "hub_log").map(([, a]) => a.line), ["telemetry sent: HTTP 204", "telemetry failed: request timed out"]);
  calls.length = 0;
  const page = fakePage();
  const info = await startNativeTelemetry(invoke, { production: "https://prod", development: "https://dev" }, page.env);
  assert.equal(info.excel, "16.89");
  assert.deepEqual(calls.filter(([c]) => c === "hub_log").map(([, a]) => a.line), ["telemetry started: mac-1.2.3 → https://dev"]);
  t.install(null);
});
