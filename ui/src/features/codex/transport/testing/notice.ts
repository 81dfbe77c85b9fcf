import type { TransportNotice } from "../noticeStore";

/** Codex's provider asks for WebSocket, which the gateway does not serve. */
export const WEBSOCKET_NOTICE: TransportNotice = {
  providerId: "pelmora",
  providerName: "Pelmora",
  websocketEnabled: true,
  requestRejected: false,
  generation: 1,
  expectedHash: "h1",
};
