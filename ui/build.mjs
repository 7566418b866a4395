// Builds the pages into one folder and the page table the application embeds.
//
//   node build.mjs --out DIR [--table FILE.cpp]
//
// Each module of src/ (and the desktop's module) is compiled on its own to its path under
// dist/; lit is bundled once into vendor/lit.js and the bare "lit" import is rewritten to it,
// so the pages need no import map. /__shell/api.js is a classic script: it must exist before
// any page script runs. The table holds every built file Brotli-compressed, its content type
// and, for pages, the hashes of their inline scripts for the policy.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, copyFileSync, renameSync } from "node:fs";
import { dirname, join, relative, extname } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync, constants } from "node:zlib";

const ui = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const out = option("--out");
const table = option("--table");
if (!out) {
  console.error("usage: node build.mjs --out DIR [--table FILE.cpp]");
  process.exit(2);
}

const API_TAG = '<script src="/__shell/api.js"></script>';
const files = (dir, keep) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return files(path, keep);
    return keep(path) ? [path] : [];
  });

rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });
const copy = (from, to) => {
  mkdirSync(dirname(to), { recursive: true });
  copyFileSync(from, to);
};

// Pages, styles and the icon, as they are.
for (const name of readdirSync(ui)) {
  if (name.endsWith(".html") || name.endsWith(".css")) copy(join(ui, name), join(out, name));
}
for (const path of files(join(ui, "icons"), () => true)) copy(path, join(out, relative(ui, path)));
for (const path of files(join(ui, "shell"), (p) => p.endsWith(".html") || p.endsWith(".css"))) {
  copy(path, join(out, relative(ui, path)));
}

// Every application page loads the shell's interface first, before anything else can run.
for (const name of readdirSync(ui).filter((n) => n.endsWith(".html"))) {
  const text = readFileSync(join(ui, name), "utf8");
  if (!/<head>\s*<script src="\/__shell\/api\.js"><\/script>/.test(text)) {
    console.error(`build: ${name}: the head must begin with ${API_TAG}`);
    process.exit(1);
  }
}

let esbuild = null;
try {
  esbuild = await import("esbuild");
} catch {
  console.warn("build: esbuild is not installed (run npm ci in ui/): the pages are built without their scripts");
}

if (esbuild) {
  // Imports stay imports: lit goes to the one vendored copy, our own modules to their .js paths.
  const rewrite = {
    name: "rewrite-imports",
    setup(build) {
      build.onResolve({ filter: /.*/ }, (a) => {
        if (a.kind === "entry-point") return undefined;
        if (a.path === "lit") return { path: "/vendor/lit.js", external: true };
        if (a.path.startsWith(".")) return { path: a.path.replace(/\.ts$/, ".js"), external: true };
        return { errors: [{ text: `only "lit" may be imported bare, not "${a.path}"` }] };
      });
    },
  };
  const modules = [
    ...files(join(ui, "src"), (p) => p.endsWith(".ts") && !p.endsWith(".d.ts")).map((p) => [p, join("dist", relative(join(ui, "src"), p))]),
    [join(ui, "shell", "desktop.ts"), join("dist", "shell", "desktop.ts")],
  ];
  for (const [entry, target] of modules) {
    await esbuild.build({
      entryPoints: [entry],
      outfile: join(out, target.replace(/\.ts$/, ".js")),
      bundle: true,
      format: "esm",
      target: "es2022",
      plugins: [rewrite],
      logLevel: "warning",
    });
  }
  await esbuild.build({
    stdin: { contents: 'export * from "lit";', resolveDir: ui, loader: "js" },
    outfile: join(out, "vendor", "lit.js"),
    bundle: true,
    format: "esm",
    target: "es2022",
    minify: true,
    legalComments: "inline",
    logLevel: "warning",
  });
  await esbuild.build({
    entryPoints: [join(ui, "shell", "api.ts")],
    outfile: join(out, "shell", "api.js"),
    bundle: true,
    format: "iife",
    target: "es2022",
    logLevel: "warning",
  });
}

if (table) {
  const types = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".png": "image/png",
    ".svg": "image/svg+xml",
    ".json": "application/json",
  };
  const escape = (bytes) => {
    const lines = [];
    for (let i = 0; i < bytes.length; i += 40) {
      let line = "";
      for (const b of bytes.subarray(i, i + 40)) line += "\\x" + b.toString(16).padStart(2, "0");
      lines.push(`"${line}"`);
    }
    return lines.length ? lines.join("\n    ") : '""';
  };
  const inlineHashes = (html) => {
    const hashes = [];
    for (const m of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
      if (/\bsrc\s*=/i.test(m[1])) continue;
      hashes.push("sha256-" + createHash("sha256").update(m[2], "utf8").digest("base64"));
    }
    return hashes;
  };
  const built = files(out, () => true).sort();
  let source = "// Generated by ui/build.mjs: the application's pages, Brotli-compressed.\n";
  source += '#include "app/shell/app.h"\n\nnamespace {\n\n';
  const rows = [];
  built.forEach((path, i) => {
    const rel = "/" + relative(out, path).split("\\").join("/");
    const type = types[extname(path)] ?? "application/octet-stream";
    const bytes = readFileSync(path);
    const packed = brotliCompressSync(bytes, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length },
    });
    source += `constexpr char file${i}[] =\n    ${escape(packed)};\n`;
    const hashes = type.startsWith("text/html") ? inlineHashes(bytes.toString("utf8")) : [];
    if (hashes.length) {
      source += `constexpr std::string_view hashes${i}[] = {${hashes.map((h) => JSON.stringify(h)).join(", ")}};\n`;
    }
    rows.push(
      `    {${JSON.stringify(rel)}, std::string_view(file${i}, ${packed.length}), ${JSON.stringify(type)}, ` +
        (hashes.length ? `hashes${i}` : "{}") + "},",
    );
  });
  source += "\nconst vantrio::shell::Page table[] = {\n" + rows.join("\n") + "\n};\n\n}  // namespace\n\n";
  source += "std::span<const vantrio::shell::Page> vantrio::shell::pages() { return table; }\n";
  // Written through a temporary, so an interrupted build never leaves half a table.
  const temporary = table + ".tmp";
  writeFileSync(temporary, source);
  renameSync(temporary, table);
}
