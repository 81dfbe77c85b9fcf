import { describe, expect, test } from "vitest";
import type { CodexApp } from "@/features/codex/commands";
import { recheckHint, screenState } from "./screenState";

const app = (facts: Partial<CodexApp>): CodexApp => ({
  supported: true,
  installed: false,
  path: null,
  displayName: null,
  storeAvailable: true,
  version: null,
  build: null,
  ...facts,
});

describe("the environment check", () => {
  test.each([
    {
      case: "still looking",
      busy: true,
      failed: false,
      found: app({ installed: true }),
      cli: true,
      state: "loading",
    },
    {
      case: "nothing known yet",
      busy: false,
      failed: false,
      found: undefined,
      cli: false,
      state: "loading",
    },
    {
      case: "the CLI will do",
      busy: false,
      failed: true,
      found: undefined,
      cli: true,
      state: "ready",
    },
    {
      case: "detection failed",
      busy: false,
      failed: true,
      found: undefined,
      cli: false,
      state: "error",
    },
    {
      case: "no app for this system",
      busy: false,
      failed: false,
      found: app({ supported: false }),
      cli: false,
      state: "unsupported",
    },
    {
      case: "the app is there",
      busy: false,
      failed: false,
      found: app({ installed: true }),
      cli: false,
      state: "ready",
    },
    {
      case: "the app is missing",
      busy: false,
      failed: false,
      found: app({}),
      cli: false,
      state: "install",
    },
  ])("$case: $state", ({ busy, failed, found, cli, state }) => {
    expect(screenState({ busy, failed, app: found, cliReady: cli })).toBe(state);
  });

  test.each([
    {
      case: "a failed recheck",
      found: undefined,
      failed: true,
      message: undefined,
      hint: "env.recheckFailed",
    },
    {
      case: "found at last",
      found: app({ installed: true }),
      failed: false,
      message: undefined,
      hint: null,
    },
    {
      case: "still missing, with a store",
      found: app({}),
      failed: false,
      message: undefined,
      hint: "env.stillNotFound.store",
    },
    {
      case: "still missing, no store",
      found: app({ storeAvailable: false }),
      failed: false,
      message: undefined,
      hint: "env.stillNotFound",
    },
    {
      case: "after the web installer",
      found: app({}),
      failed: false,
      message: "env.install.webInstaller.hint",
      hint: "env.install.webInstaller.hint",
    },
  ] as const)("after $case the hint is $hint", ({ found, failed, message, hint }) => {
    expect(recheckHint(found, failed, message)).toBe(hint);
  });
});
