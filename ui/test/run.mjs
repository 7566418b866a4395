// CTest's entry to the browser tests: runs the *.test.mjs files named as arguments (every one
// here when none is named) with node:test, or exits 77 (reported as skipped) when the browser or
// playwright-core is not installed.
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { missing } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const why = await missing();
if (why) {
  console.log(`skipped: ${why}`);
  process.exit(77);
}
const named = process.argv.slice(2);
const files = named.length ? named : readdirSync(here).filter((f) => f.endsWith(".test.mjs")).map((f) => join(here, f));
const run = spawnSync(process.execPath, ["--test", "--test-concurrency=1", ...files], { stdio: "inherit" });
process.exit(run.status ?? 1);
