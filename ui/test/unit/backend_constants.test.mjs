// Constants the pages and the back end must agree on, where each side keeps its own copy: the
// pages' value is read against the back end's header.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import * as telemetry from "../../src/telemetry.ts";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");

test("the telemetry batch path is the back end's, so the posts the pages make are the ones it accepts", () => {
  const header = readFileSync(join(root, "src/app/telemetry/post.h"), "utf8");
  const [, path] = /kBatchPath = "([^"]*)";/.exec(header) ?? [];
  assert.equal(telemetry.BATCH_PATH, path);
});
