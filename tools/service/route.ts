import { once } from "node:events";
import { createServer, type IncomingMessage, type RequestListener, type Server } from "node:http";
import { createServer as createSecureServer } from "node:https";
import type { AddressInfo } from "node:net";
import type { Duplex } from "node:stream";

const LOOPBACK = "127.0.0.1";

/** Takes over an upgrade request's connection; false for one that it does not serve. */
export type UpgradeListener = (request: IncomingMessage, socket: Duplex) => boolean;

/** One of the service's origins. All routes lead to the same state. */
export class Route {
  private readonly server: Server;
  private port = 0;
  /** The server no longer tracks a connection that an upgrade took over. */
  private readonly upgraded = new Set<Duplex>();

  /** With `tls`, the route speaks HTTPS with that certificate. */
  constructor(
    readonly id: string,
    readonly name: string,
    listener: RequestListener,
    private readonly tls?: { key: Buffer; cert: Buffer },
    upgrade?: UpgradeListener,
  ) {
    // An idle connection closed by the server could race with a client's next request.
    this.server = tls
      ? createSecureServer({ ...tls, keepAliveTimeout: 0 }, listener)
      : createServer({ keepAliveTimeout: 0 }, listener);
    this.server.on("upgrade", (request: IncomingMessage, socket: Duplex) => {
      if (!upgrade?.(request, socket)) return socket.destroy();
      this.upgraded.add(socket);
      socket.on("close", () => this.upgraded.delete(socket));
    });
  }

  get origin(): string {
    return `${this.tls ? "https" : "http"}://${LOOPBACK}:${this.port}`;
  }

  /** Listens: at first on a free port, and after `stop` on that port again. */
  async start(): Promise<void> {
    await once(this.server.listen(this.port, LOOPBACK), "listening");
    this.port = (this.server.address() as AddressInfo).port;
  }

  /** Cuts the open connections and refuses new ones. */
  async stop(): Promise<void> {
    if (!this.server.listening) return;
    const closed = once(this.server.close(), "close");
    this.server.closeAllConnections();
    for (const socket of this.upgraded) socket.destroy();
    await closed;
  }
}
