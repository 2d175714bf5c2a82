import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import { svelte } from "@sveltejs/vite-plugin-svelte";

const fonts = fileURLToPath(new URL("./node_modules/@fontsource/source-serif-4/files", import.meta.url));

export default defineConfig({
  plugins: [svelte()],
  resolve: { alias: { "@serif": fonts } },
  server: { host: "127.0.0.1", port: 1430, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // Every file stays a file: the fonts are served from the embedded table, never inlined.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    include: ["src/**/*.test.ts"],
    environment: "node",
  },
});
