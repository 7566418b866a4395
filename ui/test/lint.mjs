// CTest's lint of the pages (eslint with eslint.config.mjs over ui/), or 77 (skipped) when eslint
// is not installed.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const ui = join(dirname(fileURLToPath(import.meta.url)), "..");
const eslint = join(ui, "node_modules", "eslint", "bin", "eslint.js");
if (!existsSync(eslint)) {
  console.log("skipped: eslint is not installed (npm ci in ui/)");
  process.exit(77);
}
const run = spawnSync(process.execPath, [eslint, "--max-warnings", "0", "."], { cwd: ui, stdio: "inherit" });
process.exit(run.status ?? 1);
