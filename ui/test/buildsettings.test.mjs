// The pages' build writes the build settings as dist/buildsettings.js, from the file it is
// given, and refuses a settings file whose hosts could carry anything but a host.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");

const settings = {
  updateEndpoint: "",
  updatePublicKey: "",
  makerWebDomain: "www.maker.example",
  downloadHost: "download.maker.example",
  telemetryHost: "127.0.0.1:9",
  telemetryDevHost: "localhost:9",
  contentHost: "127.0.0.1:9",
};

function build(values) {
  const folder = mkdtempSync(join(tmpdir(), "vantrio-settings-"));
  const file = join(folder, "settings.json");
  writeFileSync(file, JSON.stringify(values));
  const ran = spawnSync(process.execPath, [join(ui, "build.mjs"), "--out", join(folder, "out"), "--settings", file], {
    encoding: "utf8",
  });
  return { folder, ran };
}

test("the settings module carries the file's hosts and the telemetry origins", async (t) => {
  const { folder, ran } = build(settings);
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  assert.equal(ran.status, 0, ran.stderr);
  const module = await import(pathToFileURL(join(folder, "out", "dist", "buildsettings.js")).href);
  assert.deepEqual({ ...module }, {
    makerWebDomain: "www.maker.example",
    downloadHost: "download.maker.example",
    telemetryOrigin: "https://127.0.0.1:9",
    telemetryDevOrigin: "https://localhost:9",
    contentOrigin: "https://127.0.0.1:9",
  });
});

test("a host that is not a host stops the build", async (t) => {
  for (const [key, value] of [
    ["makerWebDomain", 'maker.example";alert(1);"'],
    ["downloadHost", "download.example/path"],
    ["telemetryHost", ""],
    ["contentHost", 42],
  ]) {
    const { folder, ran } = build({ ...settings, [key]: value });
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    assert.notEqual(ran.status, 0, `${key}: ${value}`);
    assert.match(ran.stderr, new RegExp(`"${key}" must be a host name`));
  }
});
