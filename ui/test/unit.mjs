// CTest's entry to the pages' pure tests (node:test, no browser): every test of unit/, or 77
// (reported as skipped) when esbuild is not installed.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = join(dirname(fileURLToPath(import.meta.url)), "unit");
try {
  await import("esbuild");
} catch {
  console.log("skipped: esbuild is not installed (npm ci in ui/)");
  process.exit(77);
}
const files = readdirSync(here).filter((f) => f.endsWith(".test.mjs")).map((f) => join(here, f));
const run = spawnSync(process.execPath, ["--test", ...files], { stdio: "inherit" });
process.exit(run.status ?? 1);
