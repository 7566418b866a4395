// CTest's type check of the pages' sources (tsc --noEmit), or 77 (skipped) without typescript.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const tsc = join(ui, "node_modules", "typescript", "bin", "tsc");
if (!existsSync(tsc)) {
  console.log("skipped: typescript is not installed (npm ci in ui/)");
  process.exit(77);
}
const run = spawnSync(process.execPath, [tsc, "--noEmit", "-p", ui], { stdio: "inherit" });
process.exit(run.status ?? 1);
