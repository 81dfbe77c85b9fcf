import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    projects: [
      {
        resolve: { alias: { "@": fileURLToPath(new URL("ui/src", import.meta.url)) } },
        test: {
          name: "ui",
          include: ["ui/src/**/*.test.{ts,tsx}"],
          environment: "jsdom",
          setupFiles: ["ui/src/frame/bridge/testing/setup.ts"],
          testTimeout: 60_000,
          expect: { poll: { timeout: 20_000 } },
        },
      },
      { test: { name: "tools", include: ["tools/**/*.test.ts"], testTimeout: 120_000 } },
      {
        // These drive the executables of the dev preset, which must be built first.
        test: {
          name: "e2e",
          include: ["tests/**/*.test.ts"],
          testTimeout: 120_000,
          hookTimeout: 120_000,
          expect: { poll: { timeout: 20_000 } },
        },
      },
    ],
  },
});
