import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

export const HEADLESS = fileURLToPath(
  new URL("../../build/dev/bin/pelmora-headless", import.meta.url),
);

interface Line {
  id?: number;
  ok?: unknown;
  error?: unknown;
  event?: string;
  payload?: unknown;
}

/** The back end without a window, called as the UI calls it. */
export class Headless {
  /** What it has written to its standard error so far. */
  log = "";

  readonly #child;
  readonly #exited;
  readonly #events: Line[] = [];
  readonly #answerers: ((answer: Line) => void)[] = [];
  readonly #listeners: ((name: string, payload: unknown) => void)[] = [];

  /** `wrapper` runs it, as `ip netns exec <name>` does in a network namespace; `program` is
   * another build's, for benchmarks. */
  constructor(env: Record<string, string>, wrapper: string[] = [], program = HEADLESS) {
    const [command, ...args] = [...wrapper, program];
    this.#child = spawn(command!, args, { env });
    this.#exited = once(this.#child, "close");
    this.#child.stderr.on("data", (chunk) => (this.log += chunk));
    createInterface(this.#child.stdout).on("line", (text) => {
      const line = JSON.parse(text) as Line;
      if (line.id === undefined) {
        this.#events.push(line);
        for (const listener of this.#listeners) listener(line.event!, line.payload);
      } else this.#answerers[line.id]?.(line);
    });
  }

  /** Rejects with the command's error, or when the process ends first. */
  async invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
    const id = this.#answerers.length;
    const answered = new Promise<Line>((resolve) => this.#answerers.push(resolve));
    this.#child.stdin.write(JSON.stringify({ id, command, args }) + "\n");
    const ended = this.#exited.then((): Line => ({ error: `The back end ended:\n${this.log}` }));
    const answer = await Promise.race([answered, ended]);
    if ("error" in answer) throw answer.error;
    return answer.ok as T;
  }

  /** Calls `listener` with every event from now on, as it arrives. */
  listen(listener: (name: string, payload: unknown) => void): void {
    this.#listeners.push(listener);
  }

  get pid(): number {
    return this.#child.pid!;
  }

  /** The payloads of this event so far, oldest first. */
  events<T = unknown>(name: string): T[] {
    return this.#events.filter((line) => line.event === name).map((line) => line.payload as T);
  }

  /** Ends it at once, as a crash or the task manager would, and waits until it is gone. */
  async kill(): Promise<void> {
    this.#child.kill("SIGKILL");
    await this.#exited;
  }

  /** Sends it `signal`, as the session or a terminal would, and answers its exit code. */
  async signal(signal: NodeJS.Signals): Promise<number | null> {
    this.#child.kill(signal);
    await this.#exited;
    return this.#child.exitCode;
  }

  /** Shuts it down in order, and answers its exit code. */
  async stop(): Promise<number | null> {
    this.#child.stdin.end();
    await this.#exited;
    return this.#child.exitCode;
  }
}
