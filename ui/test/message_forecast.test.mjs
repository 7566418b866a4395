// The message and forecast pages. First each page alone in a tab of the application's own
// origin with a scripted shell in place of /__shell/api.js, so the test answers every command
// itself and sees the page's own flows whole; then the windows on the real application with
// their back ends: the message window's text and title, and a forecast named and saved over
// hub.sock into the stand-in Excel's workbook.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { hubLine, standInText } from "./addin.mjs";
import { start } from "./harness.mjs";

const EXAMPLE = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "examples", "risk-model.xlsx");

let app;
before(async () => {
  app = await start();
  if (process.env.VANTRIO_EXCEL) {
    execFileSync(process.env.VANTRIO_EXCEL, ["ctl", "open", EXAMPLE], { env: { ...process.env, HOME: app.home } });
  }
});
after(async () => {
  await app?.stop();
});

// The scripted shell: every call is kept in window.calls; "answers" maps a command to a
// function of (args, call number) giving its value, or throwing the rejection; a command
// named in "held" waits until the test calls window.release(command, value | {reject}).
// window.settled counts the answers taken, before the page's own handlers, which have therefore
// run by the page's next task.
const FAKE = `
window.calls = [];
window.settled = 0;
const waiting = {};
window.release = (cmd, outcome) => { const w = waiting[cmd].shift(); outcome && outcome.reject !== undefined ? w[1](outcome.reject) : w[0](outcome); };
Object.defineProperty(window, "vantrioShell", { value: Object.freeze({
  invoke(cmd, args) {
    window.calls.push([cmd, args]);
    const n = window.calls.filter((c) => c[0] === cmd).length;
    const settle = (p) => (p.then(() => window.settled++, () => window.settled++), p);
    if ((window.HELD || []).includes(cmd)) {
      return settle(new Promise((resolve, reject) => (waiting[cmd] = waiting[cmd] || []).push([resolve, reject])));
    }
    const answer = (window.ANSWERS || {})[cmd];
    if (!answer) return settle(Promise.reject("Command " + cmd + " not found"));
    try { return settle(Promise.resolve(answer(args, n))); } catch (e) { return settle(Promise.reject(e)); }
  },
  listen() { return Promise.resolve(() => {}); },
}) });`;

async function open(page, setup) {
  const tab = await app.context.newPage();
  await tab.route("**/__shell/api.js", (route) =>
    route.fulfill({ contentType: "text/javascript", body: `${setup}\n${FAKE}` }),
  );
  await tab.goto(`${app.origin}/${page}`);
  await tab.waitForFunction(() => customElements.get("mc-button") !== undefined);
  return tab;
}
const calls = (tab) => tab.evaluate(() => window.calls.map(([cmd, args]) => [cmd, args.payload ? JSON.parse(args.payload) : args]));

test("the message page shows the text as written, markup and line breaks included; OK, Enter and Escape close it", async () => {
  const text = "Run failed:\n  <b>#DIV/0!</b> in Model!B4\n\nsecond paragraph";
  for (const key of [null, "Enter", "Escape"]) {
    const tab = await open("message.html", `window.ANSWERS = { message_get: () => (${JSON.stringify({ title: "Vantrio: Run", text })}), message_close: () => null };`);
    await tab.waitForFunction(() => document.getElementById("text").textContent !== "");
    const shown = await tab.evaluate(() => {
      const el = document.getElementById("text");
      return [el.textContent, el.children.length, el.innerText];
    });
    assert.deepEqual(shown, [text, 0, text]);
    if (key) await tab.keyboard.press(key);
    else await tab.click("#ok button");
    await tab.waitForFunction(() => window.calls.length === 2);
    assert.deepEqual(await calls(tab), [["message_get", {}], ["message_close", {}]], String(key));
    await tab.close();
  }
});

test("the message page stays empty for no message and for a failed read", async () => {
  for (const answer of ["() => null", "() => ({ title: 'T' })", "() => { throw 'no' }"]) {
    const tab = await open("message.html", `window.ANSWERS = { message_get: ${answer} };`);
    await tab.waitForFunction(() => window.settled === 1);
    assert.equal(await tab.evaluate(() => document.getElementById("text").textContent), "", answer);
    await tab.close();
  }
});

const FORM = { sheet: "Model", cell: "B4", name: "Net value <i>2026</i>" };

test("the forecast page asks for the mark, sends ready, fills the form once and focuses the name", async () => {
  const tab = await open(
    "forecast.html",
    `window.ANSWERS = { excel_decimal_separator: () => ",", forecast_send: (a, n) => n === 1 ? { what: "list", data: ${JSON.stringify(FORM)} } : null };`,
  );
  await tab.waitForFunction(() => !document.getElementById("save").disabled);
  const state = await tab.evaluate(() => [
    document.getElementById("layout").description,
    document.getElementById("name").value,
    document.getElementById("name").shadowRoot.querySelector("input").value,
    document.activeElement?.id,
    document.getElementById("layout").shadowRoot.querySelector("h1").textContent,
  ]);
  assert.deepEqual(state, ["Model!B4", FORM.name, FORM.name, "name", "Define forecast"]);
  assert.deepEqual(await calls(tab), [["excel_decimal_separator", {}], ["forecast_send", { what: "ready" }]]);
  await tab.close();
});

test("the forecast page saves the untrimmed name, shows a refused write and lets the user try again", async () => {
  const tab = await open(
    "forecast.html",
    `window.HELD = ["forecast_send"]; window.ANSWERS = { excel_decimal_separator: () => "." };`,
  );
  await tab.waitForFunction(() => window.calls.some((c) => c[0] === "forecast_send"));
  await tab.evaluate(() => window.release("forecast_send", { what: "list", data: { sheet: "S", cell: "C3", name: "" } }));
  await tab.waitForFunction(() => !document.getElementById("save").disabled);
  assert.equal(await tab.evaluate(() => document.getElementById("layout").description), "S!C3");
  await tab.fill("#name input", "  Profit ");
  await tab.keyboard.press("Enter");
  await tab.waitForFunction(() => document.getElementById("save").busy);
  // Busy: neither a click nor Enter sends a second save.
  await tab.click("#save button", { force: true });
  await tab.keyboard.press("Enter");
  await tab.evaluate(() => window.release("forecast_send", { what: "error", message: "Excel refused the edit: the cell changed" }));
  await tab.waitForFunction(() => !document.getElementById("save").busy);
  assert.equal(await tab.evaluate(() => document.getElementById("error").textContent), "Excel refused the edit: the cell changed");
  // A rejected call shows its text without folders.
  await tab.click("#save button");
  await tab.evaluate(() => window.release("forecast_send", { reject: "invalid args: /Users/ann/Library/x.json is bad" }));
  await tab.waitForFunction(() => document.getElementById("error").textContent === "invalid args: x.json is bad");
  assert.equal(await tab.evaluate(() => document.getElementById("save").busy), false);
  await tab.click("#cancel button");
  assert.deepEqual(await calls(tab), [
    ["excel_decimal_separator", {}],
    ["forecast_send", { what: "ready" }],
    ["forecast_send", { what: "save", name: "  Profit " }],
    ["forecast_send", { what: "save", name: "  Profit " }],
    ["forecast_send", { what: "close" }],
  ]);
  await tab.close();
});

test("the forecast page: Escape cancels; later lists and odd data do not refill the form", async () => {
  const tab = await open(
    "forecast.html",
    `window.ANSWERS = { forecast_send: (a, n) => JSON.parse(a.payload).what === "ready" ? { what: "list", data: ["not", "an", "object"] } : { what: "list", data: { name: "again" } } };`,
  );
  await tab.waitForFunction(() => !document.getElementById("save").disabled);
  assert.deepEqual(await tab.evaluate(() => [document.getElementById("layout").description, document.getElementById("name").value]), ["!", ""]);
  await tab.fill("#name input", "Mine");
  await tab.keyboard.press("Escape");
  await tab.waitForFunction(() => window.calls.length === 3);
  assert.equal(await tab.evaluate(() => document.getElementById("name").value), "Mine");
  assert.deepEqual((await calls(tab)).at(-1), ["forecast_send", { what: "close" }]);
  await tab.close();
});

test("the forecast page outside the desktop paints the shell's refusal into its error line", async () => {
  const tab = await app.context.newPage();
  await tab.goto(`${app.origin}/forecast.html`);
  await tab.waitForFunction(() => document.getElementById("error")?.textContent !== "");
  assert.equal(await tab.evaluate(() => document.getElementById("error").textContent), "this page is not inside the Vantrio desktop");
  assert.equal(await tab.evaluate(() => document.getElementById("save").disabled), true);
  await tab.close();
});

const title = (label) => app.page.locator(`section.frame[data-label="${label}"] .title`).textContent();

async function showMessage(heading, text) {
  const main = await app.frame("main");
  await main.evaluate(([t, x]) => window.vantrioShell.invoke("message_show", { title: t, text: x }), [heading, text]);
}

test("the message window shows its text as written, a second message replaces it, OK closes it", async () => {
  const first = "Run failed:\n  <b>#DIV/0!</b> in CashFlow!C2\n\nfix the model";
  await showMessage("Vantrio: Run", first);
  let frame = await app.frame("message");
  await frame.waitForFunction((t) => document.getElementById("text").textContent === t, first);
  assert.equal(await frame.evaluate(() => document.getElementById("text").innerText), first);
  assert.equal(await title("message"), "Vantrio: Run");

  await showMessage("Create Report", "The report could not be written.");
  frame = await app.frame("message");
  await frame.waitForFunction(() => document.getElementById("text").textContent === "The report could not be written.");
  assert.equal(await title("message"), "Create Report");
  assert.equal(await app.page.locator('section.frame[data-label="message"]').count(), 1);

  await frame.getByRole("button", { name: "OK" }).click();
  await app.page.locator('section.frame[data-label="message"]').waitFor({ state: "detached" });
  const main = await app.frame("main");
  assert.deepEqual(await main.evaluate(() => window.vantrioShell.invoke("message_get", {})), {
    text: "The report could not be written.",
    title: "Create Report",
  });
});

test("a define window on a cell that declares something else says why in the message window and writes nothing", async (t) => {
  if (!process.env.VANTRIO_EXCEL || !app.hasHub()) return t.skip("needs the stand-in Excel and the hub");
  // [ribbon action, sheet, cell, title, what the message says]
  const cases = [
    ["vtForecast", "Inputs", "B2", "Define Forecast", /^Inputs!B2 holds an assumption \(=MC_TRIANG\(38,45,55,/],
    ["vtDefine", "CashFlow", "B25", "Define Assumption", /^CashFlow!B25 is a forecast \(=MC_OUTPUT\(B21,"NPV"\)\)/],
    ["vtDefine", "Correlation", "A1", "Define Assumption", /^Correlation!A1 is the corner of a correlation matrix/],
    ["vtDefine", "Correlation", "C2", "Define Assumption", /^Correlation!C2 is in the correlation matrix "Market" at Correlation!A1\. An assumption here/],
    ["vtForecast", "Correlation", "D4", "Define Forecast", /^Correlation!D4 is in the correlation matrix "Market" at Correlation!A1\. A forecast here/],
  ];
  // the published model knows the matrix's block
  const main = await app.frame("main");
  await main.evaluate(() => window.vantrioShell.invoke("model_check", {}));
  for (const [action, sheet, cell, heading, said] of cases) {
    const before = standInText(app.home, "overlay.json");
    await hubLine(app.hub, `vantrio://ribbon?action=${action}&book=risk-model.xlsx&sheet=${sheet}&sel=${cell}`);
    const frame = await app.frame("message");
    await frame.waitForFunction((re) => new RegExp(re).test(document.getElementById("text").textContent), said.source);
    assert.equal(await title("message"), heading);
    assert.equal(await app.page.locator('section.frame[data-label="forecast"], section.frame[data-label="define"]').count(), 0, action);
    assert.equal(standInText(app.home, "overlay.json"), before, `${action} on ${sheet}!${cell} wrote`);
    await frame.getByRole("button", { name: "OK" }).click();
    await app.page.locator('section.frame[data-label="message"]').waitFor({ state: "detached" });
  }
});

test("vtForecast opens the forecast window for the cell; Save writes the named forecast", async (t) => {
  if (!process.env.VANTRIO_EXCEL || !app.hasHub()) return t.skip("needs the stand-in Excel and the hub");
  await hubLine(app.hub, "vantrio://ribbon?action=vtForecast&book=risk-model.xlsx&sheet=CashFlow&sel=C2");
  const frame = await app.frame("forecast");
  await frame.waitForFunction(() => !document.getElementById("save").disabled);
  assert.equal(await title("forecast"), "Define Forecast");
  assert.equal(await frame.evaluate(() => document.getElementById("layout").description), "CashFlow!C2");
  assert.equal(await frame.evaluate(() => document.activeElement?.id), "name");
  const name = frame.getByLabel("Name");
  await name.fill("Profit");
  await frame.getByRole("button", { name: "Save forecast" }).click();
  await app.page.locator('section.frame[data-label="forecast"]').waitFor({ state: "detached" });
  const overlay = standInText(app.home, "overlay.json");
  assert.ok(overlay.includes('=MC_OUTPUT(B2*(1+Inputs!B5),\\"Profit\\")'), overlay);
});
