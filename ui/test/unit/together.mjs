// Loads several modules of ui/src as one bundle, so they share the modules they import (the
// page's decimal mark, for one): together(["curve", "numberlocale"]) gives [curve, numberlocale].
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const src = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "src");

export async function together(modules) {
  const { build } = await import("esbuild");
  const dir = mkdtempSync(join(tmpdir(), "vantrio-unit-"));
  const out = join(dir, "together.mjs");
  const contents = modules.map((m, i) => `export * as m${i} from ${JSON.stringify(`./${m}.ts`)};`).join("\n");
  try {
    await build({ stdin: { contents, resolveDir: src, loader: "ts" }, outfile: out, bundle: true, format: "esm", platform: "neutral", logLevel: "error" });
    const loaded = await import(pathToFileURL(out).href);
    return modules.map((_, i) => loaded[`m${i}`]);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
