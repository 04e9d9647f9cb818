import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";

// One application script and one style sheet under assets/ with content hashes;
// the server embeds dist/ and admits the single inline theme script by its hash.
export default defineConfig({
  plugins: [svelte()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    cssCodeSplit: true,
    sourcemap: false,
    // The bundler's note that the plugins took "significant time" only tells a
    // busy machine from a quiet one; it read as trouble in the build output.
    rolldownOptions: { checks: { bundlerTimings: false } },
  },
  server: {
    proxy: { "/api": "http://127.0.0.1:8080" },
  },
});
