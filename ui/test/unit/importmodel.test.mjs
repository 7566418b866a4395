// The import window's sentence and the maker's links.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as im from "../../src/importmodel.ts";
import * as links from "../../src/links.ts";

test("willWrite: counts with their words, refusals and correlations", () => {
  const cases = [
    [{ assumptions: 2, forecasts: 0, refused: ["B4: a custom distribution"], correlations: 3 },
      "2 assumptions will be imported. 1 assumption cannot be: B4: a custom distribution. Its 3 correlations are not imported; use Define Correlation."],
    [{ assumptions: 1, forecasts: 1, refused: [], correlations: 1 },
      "1 assumption and 1 forecast will be imported. Its 1 correlation is not imported; use Define Correlation."],
    [{ assumptions: 0, forecasts: 3, refused: [], correlations: 0 }, "3 forecasts will be imported."],
    [{ assumptions: 0, forecasts: 0, refused: ["a", "b"], correlations: 0 }, "Nothing can be imported. 2 assumptions cannot be: a; b."],
  ];
  for (const [summary, want] of cases) assert.equal(im.willWrite({ name: "r.xlsx", ...summary }), want);
});

test("links: the agreements on the maker's site, the release on the download host, the contact on the site's domain", () => {
  const l = links.linksFor({ makerWebDomain: "www.maker.example", downloadHost: "dl.maker.example" });
  assert.equal(links.address(l, "eula"), "https://www.maker.example/eula");
  assert.equal(links.address(l, "vantrioPrivacy"), "https://www.maker.example/privacy");
  assert.equal(links.address(l, "terms"), "https://www.maker.example/terms");
  assert.match(links.address(l, "download"), /^https:\/\/dl\.maker\.example\/vantrio\//);
  assert.equal(links.address(l, "mail"), "mailto:support@maker.example");
});
