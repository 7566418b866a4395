// Loads a module of ui/src in node for the pure tests: esbuild bundles it (lit and all) into a
// temporary file, which is imported once per test file.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const src = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "src");

export async function load(module) {
  const { build } = await import("esbuild");
  const dir = mkdtempSync(join(tmpdir(), "vantrio-unit-"));
  const out = join(dir, module.replace(/\//g, "_") + ".mjs");
  try {
    await build({ entryPoints: [join(src, `${module}.ts`)], outfile: out, bundle: true, format: "esm", platform: "neutral", logLevel: "error" });
    return await import(pathToFileURL(out).href);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}
