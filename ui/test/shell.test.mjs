// The window shell in a real browser: commands and events through the desktop, the windows it
// draws, the pages' policy, and what a page of another local server cannot do.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { hubLine } from "./addin.mjs";
import { start, until } from "./harness.mjs";

let app;
before(async () => {
  app = await start();
});
after(async () => {
  await app?.stop();
});

test("a page calls commands through the desktop", async () => {
  const main = await app.frame("main");
  assert.equal(await main.evaluate(() => window.vantrioShell.invoke("kernel", {})), "kernel 46");
  const refused = await main.evaluate(() => window.vantrioShell.invoke("kernel ", {}).then(() => "answered", (e) => e));
  assert.equal(refused, "Command kernel  not found");
});

test("a hub line reaches listen(\"hub\") and latest", async (t) => {
  if (!app.hasHub()) return t.skip("the program has no hub listener");
  const main = await app.frame("main");
  await main.evaluate(() => {
    window.heard = [];
    return window.vantrioShell.listen("hub", (e) => window.heard.push(e.payload));
  });
  await hubLine(app.hub, "vantrio://ribbon?action=Other&book=B");
  await main.waitForFunction(() => window.heard.length > 0);
  const expected = { action: "Other", book: "B", sel: "", sheet: "", state: "ribbon" };
  assert.deepEqual(await main.evaluate(() => window.heard[0]), expected);
  assert.deepEqual(await main.evaluate(() => window.vantrioShell.invoke("latest", {})), expected);
});

test("closing main from its title bar hides it and the dock shows it again", async () => {
  await app.frame("main");
  // The application shows its main window shortly after it is ready.
  await app.page.waitForSelector('section.frame[data-label="main"]', { state: "visible" });
  await app.page.click('section.frame[data-label="main"] button.close');
  await app.page.waitForSelector('section.frame[data-label="main"]', { state: "hidden" });
  await app.page.click("#reopen");
  await app.page.waitForSelector('section.frame[data-label="main"]', { state: "visible" });
  // The main window keeps at least 720 by 480 CSS pixels of page.
  const size = await app.page.evaluate(() => {
    const r = document.querySelector('iframe[data-label="main"]').getBoundingClientRect();
    return [r.width, r.height];
  });
  assert.ok(size[0] >= 720 && size[1] >= 480, `main is ${size}`);
});

test("a reloaded desktop draws the same windows and still calls", async () => {
  await app.page.reload();
  await app.page.waitForSelector("body.attached");
  await app.page.waitForSelector('section.frame[data-label="main"]', { state: "visible" });
  const main = await app.frame("main");
  assert.equal(await main.evaluate(() => window.vantrioShell.invoke("kernel", {})), "kernel 46");
});

test("the main page's inline error reporter runs under its policy, and no other inline script does", async () => {
  const main = await app.frame("main");
  await main.evaluate(() => setTimeout(() => {
    throw new Error("reported from the page");
  }));
  await until("the page's error in the log", () => app.log().includes("window: Uncaught Error: reported from the page"));
  assert.match(app.log(), /window: Uncaught Error: reported from the page \(.*:\d+\)/);
  // The policy's refusal is an event; an inline script runs (or not) as it is inserted.
  const injected = await main.evaluate(async () => {
    const refused = new Promise((r) => document.addEventListener("securitypolicyviolation", (e) => r(e.violatedDirective), { once: true }));
    const s = document.createElement("script");
    s.textContent = "window.injected = true;";
    document.head.append(s);
    return [window.injected === true, await refused];
  });
  assert.deepEqual(injected, [false, "script-src-elem"]);
  // lit came through the one vendored bundle
  assert.equal(await main.evaluate(() => customElements.get("mc-app") !== undefined), true);
});

test("links and window.open leaving the origin go to the navigation guard", async () => {
  const main = await app.frame("main");
  // The click's navigation is cancelled in its own dispatch (dispatchEvent answers false) and
  // window.open answers null at once; the page is the same document after the guard has spoken.
  const stayed = await main.evaluate(() => {
    window.stayedHere = true;
    const a = document.createElement("a");
    a.href = "https://example.com/away";
    a.textContent = "away";
    document.body.append(a);
    const followed = a.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    const opened = window.open("https://example.com/popup");
    return [followed, opened];
  });
  assert.deepEqual(stayed, [false, null]);
  for (const url of ["https://example.com/away", "https://example.com/popup"]) {
    await until(`${url} in the log`, () => app.log().includes(`window main: navigation to ${url} refused`));
  }
  assert.deepEqual(await main.evaluate(() => [location.pathname, window.stayedHere]), ["/index.html", true]);
});

test("a page opened outside the desktop is refused", async () => {
  const page = await app.context.newPage();
  await page.goto(`${app.origin}/index.html`);
  const answer = await page.evaluate(() => window.vantrioShell.invoke("kernel", {}).then(() => "answered", (e) => e));
  assert.equal(answer, "this page is not inside the Vantrio desktop");
  await page.close();
});

test("a page of another local server cannot run a command or frame the desktop", async () => {
  const target = app.origin;
  const marker = `EVIL${Date.now()}`;
  const body = JSON.stringify({ window: "main", id: 1, cmd: "hub_log", args: { line: marker } });
  const evil = createServer((req, res) => {
    res.setHeader("Content-Type", "text/html");
    res.end(`<!doctype html><html><body>
      <form id="f" method="POST" action="${target}/__shell/invoke" enctype="text/plain" target="sink">
        <input name='${body.slice(0, -2)}' value='${body.slice(-2)}'>
      </form>
      <iframe name="sink"></iframe>
      <iframe id="desk" src="${target}/desktop"></iframe>
      <a id="go" href="${target}/__shell/invoke">go</a>
      <script>
        window.fetched = fetch("${target}/__shell/invoke", { method: "POST", mode: "no-cors", body: ${JSON.stringify(body)} })
          .then(() => "sent", (e) => "failed");
        window.read = fetch("${target}/__shell/invoke", { method: "POST", body: ${JSON.stringify(body)},
          headers: { "X-Vantrio-Session": "guess" } }).then(() => "read", () => "refused");
        document.getElementById("f").submit();
      </script></body></html>`);
  });
  await new Promise((r) => evil.listen(0, "127.0.0.1", r));
  const page = await app.context.newPage();
  const statuses = [];
  page.on("response", (r) => {
    if (r.url().startsWith(target)) statuses.push([r.url(), r.status()]);
  });
  // Each attempt ends in an answer of the shell (or none at all, for what the browser refuses
  // before sending): the test waits for those answers, not for a while.
  const answered = (method, navigation) =>
    page.waitForResponse((r) => r.url() === `${target}/__shell/invoke` && r.request().method() === method && r.request().isNavigationRequest() === navigation);
  try {
    const posted = answered("POST", true);
    await page.goto(`http://127.0.0.1:${evil.address().port}/`);
    await page.evaluate(() => window.fetched);
    assert.equal(await page.evaluate(() => window.read), "refused");
    await posted;
    // The desktop in its frame is refused, so nothing of it runs there.
    const framed = await page.evaluate(() => {
      try {
        return document.getElementById("desk").contentDocument?.body?.className ?? "opaque";
      } catch {
        return "opaque";
      }
    });
    assert.notEqual(framed, "desktop");
    await Promise.all([answered("GET", true), page.click("#go")]);
    for (const [url, status] of statuses) assert.equal(status, 403, url);
    assert.ok(statuses.length >= 2, JSON.stringify(statuses));
    // Had any of them run, the log would hold the marker.
    const main = await app.frame("main");
    assert.equal(await main.evaluate(() => window.vantrioShell.invoke("kernel", {})), "kernel 46");
    assert.equal(app.log().includes(marker), false);
    await main.evaluate((line) => window.vantrioShell.invoke("hub_log", { line }), `${marker}-from-main`);
    assert.equal(app.log().includes(`${marker}-from-main`), true);
  } finally {
    await page.close();
    evil.close();
  }
});
