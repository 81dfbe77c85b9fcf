import development from "../../../../../config/development.json";
import release from "../../../../../config/release.json";
import type { Host, Reply } from "../host";
import type { Product } from "../product";

type Handler = (args: never) => unknown;
type StoreArgs = { path: string; key: string; value: unknown };

const product: Product = {
  ...release,
  ...development,
  development: true,
  // Tests must not depend on the addresses that a deployer fills in.
  service: {
    primaryOrigin: "https://r1.relay.example",
    backupOrigin: "https://r2.relay.example",
    siteOrigin: "https://www.web.example",
    storageOrigin: "https://storage.example",
    webDomain: "web.example",
    relayDomain: "relay.example",
    developmentHost: "dev.example",
    supportUrl: "https://www.pelmora.example/support",
  },
};

/**
 * Stands in for the desktop shell in unit tests. Arguments, answers and payloads cross it as JSON
 * text, as they do in the application. Store files work in memory; every other command fails as
 * unknown until the test gives it a handler.
 */
class FakeBridge implements Host {
  readonly product = product;
  readonly windowLabel = "main";
  /** Every call so far, oldest first. */
  calls: { command: string; args: Record<string, unknown> }[] = [];
  /** The store files' contents by file name, to prepare or to inspect. */
  storeFiles: Record<string, Record<string, unknown>> = {};

  #handlers = new Map<string, Handler>();
  #subscriptions = new Set<{ event: string; handler: (payloadJson: string) => void }>();

  constructor() {
    this.reset();
  }

  /** Answers `command` with what `handler` returns; what it throws is the command's failure. */
  handle<Args = Record<string, unknown>>(command: string, handler: (args: Args) => unknown): void {
    this.#handlers.set(command, handler);
  }

  emit(event: string, payload: unknown = null): void {
    for (const subscription of [...this.#subscriptions]) {
      if (subscription.event === event) subscription.handler(JSON.stringify(payload));
    }
  }

  /** The arguments of each call of `command` so far. */
  callsOf(command: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.command === command).map((call) => call.args);
  }

  /** Runs after each test. Subscriptions stay: they are their owners' to end. */
  reset(): void {
    this.calls = [];
    this.storeFiles = {};
    this.#handlers.clear();
    const file = (path: string) => (this.storeFiles[path] ??= {});
    this.handle("plugin:store|load", () => null);
    this.handle("plugin:store|save", () => null);
    this.handle<StoreArgs>("plugin:store|get", ({ path, key }) => ({ value: file(path)[key] }));
    this.handle<StoreArgs>("plugin:store|set", ({ path, key, value }) => {
      file(path)[key] = value;
    });
    this.handle<StoreArgs>(
      "plugin:store|delete",
      ({ path, key }) => key in file(path) && delete file(path)[key],
    );
  }

  async call(command: string, argsJson: string): Promise<Reply> {
    this.calls.push({ command, args: JSON.parse(argsJson) as Record<string, unknown> });
    const handler = this.#handlers.get(command);
    if (!handler) return { ok: false, json: JSON.stringify(`Command ${command} not found`) };
    try {
      const answer = await handler(JSON.parse(argsJson) as never);
      return { ok: true, json: JSON.stringify(answer ?? null) };
    } catch (failure) {
      const sent = failure instanceof Error ? failure.message : failure;
      return { ok: false, json: JSON.stringify(sent ?? null) };
    }
  }

  subscribe(event: string, handler: (payloadJson: string) => void): () => void {
    const subscription = { event, handler };
    this.#subscriptions.add(subscription);
    return () => void this.#subscriptions.delete(subscription);
  }
}

export const fakeBridge = new FakeBridge();
