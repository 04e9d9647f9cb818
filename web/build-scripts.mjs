// Bundles the widget into dist/embed.js, the scripts it loads on demand into
// dist/screenshot.js (page renderer and markings editor) and dist/replay.js
// (session recorder): one minified, self-contained IIFE each. Runs after the
// dashboard build, whose emptyOutDir would otherwise remove them.
import { readFile } from "node:fs/promises";
import { build, transform } from "esbuild";

// The widget's style sheet is a CSS text in a template literal; esbuild's
// minifier leaves string contents alone, so the CSS is minified here.
const minifyStyle = {
  name: "minify-style",
  setup(b) {
    b.onLoad({ filter: /widget[\\/]style\.ts$/ }, async (args) => {
      const source = await readFile(args.path, "utf8");
      const m = /export const STYLE = `([^`$]*)`;/.exec(source);
      if (!m) throw new Error("style.ts: STYLE is no plain template literal");
      const css = (await transform(m[1], { loader: "css", minify: true })).code.trim();
      return { contents: source.replace(m[0], `export const STYLE = ${JSON.stringify(css)};`), loader: "ts" };
    });
  },
};

const common = {
  bundle: true,
  minify: true,
  format: "iife",
  target: ["es2020"],
  legalComments: "none",
  logLevel: "warning",
};

await Promise.all([
  build({ ...common, entryPoints: ["src/widget/main.ts"], outfile: "dist/embed.js", plugins: [minifyStyle],
    // Texts in five languages: UTF-8 as it is is smaller than \u escapes.
    charset: "utf8" }),
  build({ ...common, entryPoints: ["src/widget/screenshot.ts"], outfile: "dist/screenshot.js" }),
  build({ ...common, entryPoints: ["src/recorder/main.ts"], outfile: "dist/replay.js" }),
]);
