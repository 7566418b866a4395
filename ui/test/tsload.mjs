// Lets node:test import the pages' TypeScript sources directly: a module hook that compiles each
// .ts file with esbuild as it loads (types stripped, nothing bundled) and resolves the ".js"
// specifiers the sources use for their siblings to the ".ts" file beside them.
//
//   node --import ./tsload.mjs --test unit/*.test.mjs
import { register } from "node:module";

register("./tshooks.mjs", import.meta.url);
