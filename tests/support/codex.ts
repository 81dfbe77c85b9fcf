import { spawn } from "node:child_process";
import { once } from "node:events";
import { text } from "node:stream/consumers";
import { fileURLToPath } from "node:url";
import type { Home } from "./home";

export const CODEX = fileURLToPath(new URL("../../node_modules/.bin/codex", import.meta.url));

/** Keeps Codex from calling anything but its model provider. */
export const OFFLINE_FLAGS = [
  ...["--disable", "plugins"],
  ...["--disable", "apps"],
  ...["-c", "analytics.enabled=false"],
];

const TIME_LIMIT_MS = 90_000;

/** A line of `codex exec --json`. */
export interface CodexEvent {
  type: string;
  message?: string;
  item?: { type: string; text?: string; aggregated_output?: string };
  usage?: { input_tokens: number; cached_input_tokens: number; output_tokens: number };
}

export interface CodexRun {
  /** Null when Codex ran out of time. */
  exitCode: number | null;
  /** The model's last message. */
  answer: string | undefined;
  usage: CodexEvent["usage"];
  events: CodexEvent[];
  stderr: string;
}

/** Runs one prompt through the real Codex, with the configuration that it finds in `home`. */
export async function runCodex(
  home: Home,
  prompt: string,
  flags: string[] = [],
  env: Record<string, string> = {},
): Promise<CodexRun> {
  const args = ["exec", "--json", "--skip-git-repo-check", ...OFFLINE_FLAGS, ...flags, prompt];
  const codex = spawn(CODEX, args, {
    cwd: home.project,
    env: { ...home.env, ...env },
    stdio: ["ignore", "pipe", "pipe"],
    timeout: TIME_LIMIT_MS,
  });
  const [stdout, stderr] = await Promise.all([
    text(codex.stdout),
    text(codex.stderr),
    once(codex, "close"),
  ]);
  const lines = stdout.split("\n").filter(Boolean);
  const events = lines.map((line) => JSON.parse(line) as CodexEvent);
  return {
    exitCode: codex.exitCode,
    answer: events.findLast((event) => event.item?.type === "agent_message")?.item?.text,
    usage: events.findLast((event) => event.type === "turn.completed")?.usage,
    events,
    stderr,
  };
}
