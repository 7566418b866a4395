// Pages on their own in Debian's chromium: the built pages served from a small local server,
// with a stand-in for the shell's interface whose commands the test answers. The page's timers
// run on playwright's clock; hold(page) stops it until the test moves it. For the pages' own behaviour; flows through the application use
// harness.mjs.
//
//   const host = await pageHost();
//   const page = await host.open("define.html", (cmd, args) => reply);   // reply, or throw to reject
//   await host.close();
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { dirname, extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";
import { CHROMIUM } from "./harness.mjs";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".png": "image/png" };

// Calls go to the test through one exposed function; a thrown failure rejects with its text.
// The page counts its calls and the answers it has taken (before its own handlers, which
// therefore have run by the page's next task): quiet(page) compares them with the test's side,
// counted per document, since a page may be loaded again.
const SHELL = `(() => {
  window.__vtDocument = String(Math.random());
  window.__vtCalls = 0;
  window.__vtAnswered = 0;
  const invoke = (cmd, args = {}) => {
    window.__vtCalls++;
    return window.__vtInvoke(cmd, JSON.stringify(args), window.__vtDocument).then((answer) => {
      window.__vtAnswered++;
      const r = JSON.parse(answer);
      if (r.ok) return r.value;
      throw r.error;
    });
  };
  // Events come from the test: page.sendEvent(event, payload) runs window.__vtEmit in the page.
  const handlers = new Map();
  const listen = async (event, handler) => {
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event).add(handler);
    return () => handlers.get(event).delete(handler);
  };
  window.__vtEmit = (event, payload) => [...(handlers.get(event) ?? [])].forEach((h) => h({ event, payload }));
  Object.defineProperty(window, "vantrioShell", { value: Object.freeze({ invoke, listen }) });
})();`;

export async function pageHost() {
  const { chromium } = await import("playwright-core");
  const out = mkdtempSync(join(tmpdir(), "vantrio-pages-"));
  const built = spawnSync(process.execPath, [join(ui, "build.mjs"), "--out", out], { stdio: "inherit" });
  if (built.status !== 0) throw new Error("the pages did not build");
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    if (path === "/__shell/api.js") {
      res.writeHead(200, { "Content-Type": "text/javascript" });
      return res.end(SHELL);
    }
    const file = normalize(join(out, path));
    if (!file.startsWith(out) || !existsSync(file)) {
      res.writeHead(404);
      return res.end();
    }
    res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" });
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: process.getuid?.() === 0 ? ["--no-sandbox"] : [],
  });
  return {
    // A fresh page of that name, its commands answered by `answer` (sync or async).
    async open(name, answer, { width = 780, height = 660 } = {}) {
      const context = await browser.newContext({ viewport: { width, height } });
      const page = await context.newPage();
      const errors = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      page.pageErrors = errors;
      await page.clock.install();
      // For each document of the page: the calls that reached the test, and the answers it gave
      // (a held answer is not given yet).
      const counts = new Map();
      page.callCounts = (doc) => counts.get(doc) ?? { received: 0, given: 0 };
      await page.exposeFunction("__vtInvoke", async (cmd, args, doc) => {
        if (!counts.has(doc)) counts.set(doc, { received: 0, given: 0 });
        const mine = counts.get(doc);
        mine.received++;
        try {
          return JSON.stringify({ ok: true, value: (await answer(cmd, JSON.parse(args))) ?? null });
        } catch (failure) {
          return JSON.stringify({ ok: false, error: failure instanceof Error ? failure.message : String(failure) });
        } finally {
          mine.given++;
        }
      });
      page.sendEvent = (event, payload) => page.evaluate(([e, p]) => window.__vtEmit(e, p), [event, payload]);
      await page.goto(`${origin}/${name}`);
      return page;
    },
    async close() {
      await browser.close().catch(() => {});
      server.close();
      rmSync(out, { recursive: true, force: true });
    },
  };
}

// What markup smuggled into the page's texts could have done: images made anywhere (shadow roots
// included), whether a handler set window.hacked, and the page's uncaught errors.
export async function injected(page) {
  const seen = await page.evaluate(() => {
    const roots = [document, ...[...document.querySelectorAll("*")].map((e) => e.shadowRoot).filter(Boolean)];
    return { images: roots.reduce((n, root) => n + root.querySelectorAll("img").length, 0), ran: window.hacked !== undefined };
  });
  return { ...seen, errors: page.pageErrors };
}

// Stops the page's clock: from here timers fire only when the test moves it (page.clock.runFor),
// so a test of typing pauses is not at the mercy of a slow machine.
export async function hold(page) {
  // A second ahead, so the page's clock cannot pass it before the pause lands; no typing timer
  // runs when the tests hold it.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
}

// The one deadline of these waits: generous, for a loaded machine; a fault fails instead of hanging.
const DEADLINE_MS = 60000;

// Waits until every call the page has made has reached the test, and every answer the test has
// given has been taken by the page and handled (a page's handlers run within the task that
// takes the answer; each look here is a task of its own). A call whose answer the test holds is
// waited for no further than its arrival. Timers on the page's held clock do not matter here.
export async function quiet(page) {
  const end = Date.now() + DEADLINE_MS;
  for (;;) {
    const [doc, calls, answered] = await page.evaluate(() => [window.__vtDocument, window.__vtCalls, window.__vtAnswered]);
    const { received, given } = page.callCounts(doc);
    if (received >= calls && answered >= given) return;
    if (Date.now() > end) throw new Error(`the page never came to rest: ${JSON.stringify({ calls, answered, received, given })}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

// Lets the page's due timers run, then its pending commands answer and repaint.
export async function settle(page) {
  await page.clock.runFor(1);
  await quiet(page);
}

// Settles the page until the condition holds, up to the deadline.
export async function until(page, condition, what = "the condition") {
  const end = Date.now() + DEADLINE_MS;
  for (;;) {
    if (condition()) return;
    if (Date.now() > end) throw new Error(`never saw ${what}`);
    await settle(page);
  }
}
