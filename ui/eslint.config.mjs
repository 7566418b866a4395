// The pages' lint: no text becomes markup. eslint-plugin-no-unsanitized refuses innerHTML,
// outerHTML, insertAdjacentHTML, document.write and their kin; lit's unsafeHTML and unsafeSVG
// are refused by name and by import, so every text goes through lit's escaping bindings,
// properties or textContent.
import noUnsanitized from "eslint-plugin-no-unsanitized";
import tseslint from "typescript-eslint";

const unsafeDirective = "lit's unsafe directives turn text into markup: bind the text instead";

export default [
  { ignores: ["node_modules/**", "dist/**", "vendor/**"] },
  {
    files: ["**/*.ts", "**/*.mjs", "**/*.js"],
    languageOptions: { parser: tseslint.parser, ecmaVersion: 2022, sourceType: "module" },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    plugins: { "no-unsanitized": noUnsanitized },
    rules: {
      "no-unsanitized/method": "error",
      "no-unsanitized/property": "error",
      "no-restricted-imports": [
        "error",
        {
          patterns: [{ group: ["lit/directives/unsafe-*", "lit-html/directives/unsafe-*"], message: unsafeDirective }],
        },
      ],
      "no-restricted-syntax": [
        "error",
        { selector: "Identifier[name=/^unsafe(HTML|SVG|MathML)$/]", message: unsafeDirective },
      ],
    },
  },
  // The tests' loaders import built modules by path in node; no page runs them.
  { files: ["test/**"], rules: { "no-unsanitized/method": "off" } },
];
