// The built page modules for the pure tests: dist("curve") imports <built>/dist/curve.js.
// pure.mjs builds them and names the folder in VANTRIO_UI_BUILT.
import { join } from "node:path";
import { pathToFileURL } from "node:url";

export async function dist(name) {
  const root = process.env.VANTRIO_UI_BUILT;
  if (!root) throw new Error("VANTRIO_UI_BUILT is not set: run the tests through ui/test/pure.mjs");
  return import(pathToFileURL(join(root, "dist", `${name}.js`)).href);
}
