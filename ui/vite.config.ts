import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import autoprefixer from "autoprefixer";
import tailwindcss from "tailwindcss";
import { defineConfig } from "vite";

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

/** The oldest engine that shows the UI: Debian 12's Qt WebEngine. */
const CHROMIUM = 102;

export default defineConfig({
  root: here("."),
  cacheDir: here("../build/vite-cache"),
  plugins: [react()],
  resolve: { alias: { "@": here("src") } },
  css: {
    postcss: {
      plugins: [
        tailwindcss(here("tailwind.config.ts")),
        autoprefixer({ overrideBrowserslist: `chrome ${CHROMIUM}` }),
      ],
    },
  },
  build: {
    target: `chrome${CHROMIUM}`,
    // `--outDir` overrides this.
    outDir: here("../build/ui"),
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    // The content security policy does not allow every kind of asset as a data: URL.
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        codeSplitting: {
          groups: [
            { name: "react", test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/ },
            { name: "query", test: /node_modules[\\/]@tanstack[\\/]/ },
            { name: "icons", test: /node_modules[\\/]lucide-react[\\/]/ },
            { name: "vendor", test: /node_modules[\\/].*\.m?js$/, tags: ["$initial"] },
          ],
        },
      },
    },
  },
});
