// The page's modules, the browser's driver and the modules' own tests, under eslint's
// recommended rules. Run from the repository's top: scripts/test does, with --config naming
// this file.
import js from "@eslint/js";
import globals from "globals";

export default [
    {ignores: ["**/node_modules/"]},
    js.configs.recommended,
    {
        files: ["web/page/**/*.js"],
        languageOptions: {sourceType: "module", globals: globals.browser},
    },
    {
        files: ["tests/web/**/*.mjs"],
        languageOptions: {sourceType: "module", globals: globals.node},
    },
];
