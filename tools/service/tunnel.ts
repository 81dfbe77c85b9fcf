// The service's tunnel endpoint "/remote-ws": a WebSocket that a signed-in computer opens for one
// connection of the desktop app's language fix. This stand-in checks who asks and says "ready",
// and then takes the tunnelled bytes in without sending them anywhere, since no test leaves the
// machine.

import { createHash } from "node:crypto";
import type { IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import type { ServiceState } from "./state";

const ACCEPT_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

/** One tunnel that was opened, as its query named it. */
export interface OpenedTunnel {
  deviceId: string;
  host: string;
  port: string;
}

function refuse(socket: Duplex, status: string): void {
  socket.end(`HTTP/1.1 ${status}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

/** A text frame from the server, which sends it unmasked. */
function textFrame(text: string): Buffer {
  const payload = Buffer.from(text);
  return Buffer.concat([Buffer.from([0x81, payload.length]), payload]);
}

/** Upgrades a request for "/remote-ws"; false for any other. */
export function acceptTunnel(
  state: ServiceState,
  opened: OpenedTunnel[],
  request: IncomingMessage,
  socket: Duplex,
): boolean {
  const url = new URL(request.url ?? "/", "http://service");
  if (url.pathname !== "/remote-ws") return false;
  const protocol = String(request.headers["sec-websocket-protocol"] ?? "");
  const key = request.headers["sec-websocket-key"];
  const deviceId = url.searchParams.get("device") ?? "";
  const token = protocol.startsWith("auth.") ? protocol.slice(5) : "";
  const device = state.accounts
    .flatMap((account) => account.devices)
    .find((candidate) => candidate.sessionToken === token);
  if (url.searchParams.get("role") !== "tunnel" || !key || !device) {
    refuse(socket, "401 Unauthorized");
    return true;
  }
  if (device.deviceId !== deviceId) {
    refuse(socket, "403 Forbidden");
    return true;
  }
  const accept = createHash("sha1").update(`${key}${ACCEPT_GUID}`).digest("base64");
  socket.write(
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
      `Sec-WebSocket-Accept: ${accept}\r\nSec-WebSocket-Protocol: ${protocol}\r\n\r\n`,
  );
  socket.write(textFrame("ready"));
  opened.push({
    deviceId,
    host: url.searchParams.get("host") ?? "",
    port: url.searchParams.get("port") ?? "",
  });
  socket.on("data", () => {});
  socket.on("error", () => socket.destroy());
  return true;
}
