import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { createInterface } from "node:readline";
import { CODEX, OFFLINE_FLAGS } from "./codex";
import type { Home } from "./home";

interface Message {
  id?: number;
  method?: string;
  params?: Record<string, unknown>;
  result?: Record<string, unknown>;
  error?: { message: string };
}

/** The real Codex's app-server, as the desktop app and our own clients drive it. */
export class AppServer {
  readonly notifications: Message[] = [];
  readonly #child: ChildProcessWithoutNullStreams;
  readonly #answers = new Map<number, (message: Message) => void>();
  readonly #waiters: (() => void)[] = [];
  #next = 0;

  private constructor(home: Home) {
    this.#child = spawn(CODEX, ["app-server", ...OFFLINE_FLAGS], {
      cwd: home.project,
      env: home.env,
    });
    createInterface(this.#child.stdout).on("line", (line) => {
      const message = JSON.parse(line) as Message;
      if (message.id !== undefined && !message.method) {
        this.#answers.get(message.id)?.(message);
      } else if (message.method) {
        this.notifications.push(message);
        for (const wake of this.#waiters.splice(0)) wake();
      }
    });
  }

  static async start(home: Home): Promise<AppServer> {
    const server = new AppServer(home);
    const clientInfo = { name: "pelmora", title: "Pelmora", version: "1" };
    await server.request("initialize", { clientInfo, capabilities: null });
    server.#send({ method: "initialized" });
    return server;
  }

  async request(method: string, params: object): Promise<Record<string, unknown>> {
    const id = this.#next++;
    const answered = new Promise<Message>((resolve) => this.#answers.set(id, resolve));
    this.#send({ id, method, params });
    const answer = await answered;
    if (answer.error) throw new Error(`${method}: ${answer.error.message}`);
    return answer.result ?? {};
  }

  /** Resolves with the first notification of this method for which `matches` holds. */
  async notified(
    method: string,
    matches: (params: Record<string, unknown>) => boolean = () => true,
  ) {
    for (;;) {
      const found = this.notifications.find((n) => n.method === method && matches(n.params ?? {}));
      if (found) return found.params ?? {};
      await new Promise<void>((wake) => this.#waiters.push(wake));
    }
  }

  /** Starts a thread in `cwd`, and answers its id. */
  async startThread(cwd: string): Promise<string> {
    const { thread } = (await this.request("thread/start", { cwd })) as { thread: { id: string } };
    return thread.id;
  }

  /** Starts a turn and answers its id; `completed` waits for its end. */
  async startTurn(threadId: string, text: string): Promise<string> {
    const input = [{ type: "text", text, text_elements: [] }];
    const { turn } = (await this.request("turn/start", { threadId, input })) as {
      turn: { id: string };
    };
    return turn.id;
  }

  completed(turnId: string) {
    return this.notified(
      "turn/completed",
      (params) => (params.turn as { id?: string } | undefined)?.id === turnId,
    );
  }

  stop(): void {
    this.#child.kill();
  }

  #send(message: object): void {
    this.#child.stdin.write(JSON.stringify(message) + "\n");
  }
}
