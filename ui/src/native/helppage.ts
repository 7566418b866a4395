// The Help page of the main window: the add-in card, getting started, the contact link, the
// About panel with the updater's line, diagnostics and the log, usage reports and the terms.
import { html, nothing, type TemplateResult } from "lit";
import type { Links } from "../links.js";
import type { Actions } from "./appshell.js";
import { downloadPercent, type State } from "./appstate.js";

function addinCard(s: State, a: Actions): TemplateResult {
  const setup = s.setup;
  const busy = setup.phase === "installing" || setup.phase === "uninstalling";
  const error = setup.error ? html`<mc-message tone="error">${setup.error}</mc-message>` : nothing;
  let body: TemplateResult;
  if (setup.location) {
    body = html`<mc-message tone="error">${setup.location}</mc-message>`;
  } else if (setup.confirmUninstall) {
    body = html`<p>Remove the add-in from Excel? Your workbooks are not touched.</p>
      ${error}
      <div class="buttons">
        <mc-button label="Uninstall" busy-label="Removing…" ?busy=${setup.phase === "uninstalling"} ?disabled=${busy}
          @mc-activate=${() => a.uninstall()}></mc-button>
        <mc-button variant="text" label="Cancel" ?disabled=${busy} @mc-activate=${() => a.askUninstall(false)}></mc-button>
      </div>`;
  } else if (setup.needed || setup.phase === "failed" || setup.phase === "installing") {
    const removed = setup.phase === "uninstalled" || setup.uninstalled;
    body = html`<p>
        ${removed
          ? "Uninstalled. Quit and reopen Excel to remove the Vantrio tab, then drag Vantrio to the Trash. Or install again:"
          : "Adds the Vantrio tab to Excel. macOS will ask once: choose Allow."}
      </p>
      ${error}
      <div class="buttons">
        ${setup.phase === "failed"
          ? html`<mc-button variant="primary" label="Quit and Reopen Vantrio" @mc-activate=${() => a.relaunch()}></mc-button>`
          : html`<mc-button variant="primary" label="Install for Excel" busy-label="Waiting for macOS…" ?busy=${setup.phase === "installing"}
              ?disabled=${busy} @mc-activate=${() => a.installForExcel(false)}></mc-button>`}
      </div>`;
  } else if (setup.excel === "missing") {
    body = html`<p>Installed. Excel 2024 or Microsoft 365 is needed and was not found.</p>`;
  } else if (setup.restartPending) {
    const running = setup.excel === "running";
    body = html`<p>${running ? "Installed. Restart Excel to load it." : "Installed. Open Excel to see the Vantrio tab."}</p>
      ${error}
      <div class="buttons">
        ${running
          ? html`<mc-button variant="primary" label="Restart Excel" ?disabled=${busy} @mc-activate=${() => a.restartExcel()}></mc-button>`
          : html`<mc-button variant="primary" label="Open Excel" ?disabled=${busy} @mc-activate=${() => a.openExcel()}></mc-button>`}
      </div>`;
  } else {
    body = html`<p>Installed.</p>
      ${error}
      <div class="buttons">
        <mc-button variant="text" label="Reinstall" ?disabled=${busy} @mc-activate=${() => a.installForExcel(true)}></mc-button>
        <mc-button variant="text" label="Uninstall…" ?disabled=${busy} @mc-activate=${() => a.askUninstall(true)}></mc-button>
      </div>`;
  }
  return html`<section class="panel" aria-label="Excel add-in"><header><h2>Excel add-in</h2></header>${body}</section>`;
}

function updateLine(s: State, a: Actions): TemplateResult {
  const u = s.update;
  const version = typeof u.version === "string" ? u.version : "";
  const check = html`<mc-button variant="text" label="Check for updates" ?disabled=${u.state === "checking" || u.state === "downloading"}
    @mc-activate=${() => a.checkForUpdates()}></mc-button>`;
  switch (u.state) {
    case "checking":
      return html`<p class="muted">Checking for updates…</p>`;
    case "downloading": {
      const total = Number(u.total ?? 0);
      const percent = downloadPercent(u);
      return html`<p class="muted">${`Downloading ${version}`}${total > 0 ? ` · ${percent}%` : "…"}</p>
        <div class="bar" role="progressbar" aria-label="Download" aria-valuemin="0" aria-valuemax="100" aria-valuenow=${percent}>
          <div class="fill" style="width:${percent}%"></div>
        </div>`;
    }
    case "ready":
      return html`<p>
        ${version ? `${version} is ready.` : "An update is ready."}
        <mc-button variant="primary" label="Restart to update" @mc-activate=${() => a.updateNow()}></mc-button>
      </p>`;
    case "installing":
      return html`<p class="muted">${`Installing ${version}… Vantrio will reopen.`}</p>`;
    case "failed": {
      const detail = typeof u.detail === "string" && u.detail ? u.detail : "failed";
      return html`<p class="muted">
        ${`Update: ${detail}.`}
        <button type="button" class="link" @click=${() => a.openLink("download")}>Download the latest version</button> ${check}
      </p>`;
    }
    case "up-to-date":
      return html`<p class="muted">Up to date. ${check}</p>`;
    case "development":
      return html`<p class="muted">Development build: does not update itself.</p>`;
    default:
      return html`<p class="muted">${check}</p>`;
  }
}

export function helpPage(s: State, a: Actions, links: Links): TemplateResult {
  return html`<div class="cols">
    <div class="stack">
      ${addinCard(s, a)}
      <section class="panel" aria-label="Getting started">
        <header><h2>Getting started</h2></header>
        <ol class="steps">
          <li>Select a cell and press <b>Define Assumption</b> on the Vantrio tab; choose a distribution.</li>
          <li>Select the cell to watch and press <b>Define Forecast</b>.</li>
          <li>Press <b>Run</b>. Results appear here; <b>Create Report</b> writes them to a new workbook.</li>
        </ol>
      </section>
      <section class="panel" aria-label="Contact">
        <header><h2>Contact</h2></header>
        <p>
          For help with Vantrio, <button type="button" class="link inline" @click=${() => a.openLink("mail")}>${links.contact}</button>. Tell us
          what you need help with, and include any error message you see.
        </p>
      </section>
    </div>
    <div class="stack">
      <section class="panel" aria-label="About">
        <header><h2>About</h2></header>
        <dl class="facts">
          <dt>Vantrio</dt>
          <dd>${s.about.version}</dd>
          <dt>Add-in</dt>
          <dd>${s.about.kernel || "—"}</dd>
          <dt>Excel</dt>
          <dd>${s.about.excel || "not running"}</dd>
        </dl>
        ${updateLine(s, a)}
        <div class="buttons">
          <mc-button variant="text" label="Copy diagnostics" @mc-activate=${() => a.copyDiagnostics()}></mc-button>
          <mc-button variant="text" label="Reveal log" title="Show Vantrio's log in the Finder, to send with a report"
            @mc-activate=${() => a.revealLog()}></mc-button>
        </div>
      </section>
      <section class="panel" aria-label="Privacy">
        <header><h2>Privacy</h2></header>
        <label class="check">
          <input type="checkbox" .checked=${s.telemetry} aria-describedby="telemetry-help"
            @change=${(e: Event) => a.setTelemetry((e.target as HTMLInputElement).checked)} />
          Send anonymous usage and error reports
        </label>
        <p class="muted small" id="telemetry-help">Codes only — never a cell, a name or a number.</p>
      </section>
      <section class="panel" aria-label="Terms">
        <header><h2>Terms</h2></header>
        <p class="terms">
          <button type="button" class="link" @click=${() => a.openLink("eula")}>EULA</button>
          <button type="button" class="link" @click=${() => a.openLink("vantrioPrivacy")}>Privacy policy</button>
          <button type="button" class="link" @click=${() => a.openLink("terms")}>Terms of service</button>
        </p>
      </section>
    </div>
  </div>`;
}
