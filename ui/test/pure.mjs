// CTest's entry to the pages' pure tests: builds the pages into a temporary folder with
// build.mjs, then runs every pure/*.test.mjs with node:test (no browser); the tests import the
// built modules through dist() of pure/dist.mjs. Exits 77 (skipped) without esbuild.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const ui = join(here, "..");
if (!existsSync(join(ui, "node_modules", "esbuild"))) {
  console.log("skipped: esbuild is not installed (npm ci in ui/)");
  process.exit(77);
}
const out = mkdtempSync(join(tmpdir(), "vantrio-pure-"));
try {
  const built = spawnSync(process.execPath, [join(ui, "build.mjs"), "--out", out], { stdio: "inherit" });
  if (built.status !== 0) process.exit(built.status ?? 1);
  const dir = join(here, "pure");
  const files = readdirSync(dir).filter((f) => f.endsWith(".test.mjs")).map((f) => join(dir, f));
  const run = spawnSync(process.execPath, ["--test", ...files], {
    stdio: "inherit",
    env: { ...process.env, VANTRIO_UI_BUILT: out },
  });
  process.exitCode = run.status ?? 1;
} finally {
  rmSync(out, { recursive: true, force: true });
}
