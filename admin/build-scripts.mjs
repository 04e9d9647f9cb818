// Bundles the widget and the session recorder into dist/embed.js and
// dist/replay.js: one minified, self-contained IIFE each. Runs after the
// dashboard build, whose emptyOutDir would otherwise remove them.
import { build } from "esbuild";

const common = {
  bundle: true,
  minify: true,
  format: "iife",
  target: ["es2020"],
  legalComments: "none",
  logLevel: "warning",
};

await Promise.all([
  build({ ...common, entryPoints: ["src/widget/main.ts"], outfile: "dist/embed.js" }),
  build({ ...common, entryPoints: ["src/recorder/main.ts"], outfile: "dist/replay.js" }),
]);
