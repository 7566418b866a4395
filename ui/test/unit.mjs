// CTest's entry to the pages' pure modules (no browser): every unit/*.test.mjs under node:test,
// the TypeScript sources compiled as they load (tsload.mjs). Exits 77 (skipped) without esbuild.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
try {
  await import("esbuild");
} catch {
  console.log("skipped: esbuild is not installed (npm ci in ui/)");
  process.exit(77);
}
const dir = join(here, "unit");
const files = readdirSync(dir).filter((f) => f.endsWith(".test.mjs")).map((f) => join(dir, f));
const run = spawnSync(process.execPath, ["--import", join(here, "tsload.mjs"), "--test", ...files], { stdio: "inherit" });
process.exit(run.status ?? 1);
