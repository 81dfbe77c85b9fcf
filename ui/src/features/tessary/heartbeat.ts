// What the presence heartbeat's results mean to the user: an outage of two beats or more is
// reported once, and its end with how long it lasted; a move to the backup access point and back
// is reported; and a result with which the service ended the session signs the user out.

import type { HeartbeatSample } from "@/frame/routes/latency";
import type { ClientErrorReport } from "@/frame/service/reports";

export const PRESENCE_PATH = "/api/account/devices/presence";
const ALERT_AFTER = 2;
const SESSION_ENDING_CODES = new Set([
  "unauthorized",
  "session_superseded",
  "device_session_required",
  "desktop_device_required",
  "device_mismatch",
]);

/** The event "presence-heartbeat". */
export interface HeartbeatResult {
  kind: string;
  atMs: number;
  sampleStartedMs: number;
  origin: string;
  usedBackup: boolean;
  latencyMs?: number | null;
  cause?: string | null;
  code?: string | null;
}

export interface HeartbeatEffects {
  signedIn(): boolean;
  /** A latency sample of the result's origin, for the network route state. */
  sample(sample: HeartbeatSample): void;
  report(report: ClientErrorReport): void;
  endSession(): void;
}

export class HeartbeatWatch {
  #streak = 0;
  #outageSince: number | null = null;
  #alerted = false;
  /** The heartbeat is expected on the primary access point until a result says otherwise. */
  #usedBackup = false;

  constructor(private readonly effects: HeartbeatEffects) {}

  /** When the heartbeat starts for a session. */
  resetOutage(): void {
    this.#streak = 0;
    this.#outageSince = null;
    this.#alerted = false;
  }

  handle(result: HeartbeatResult): void {
    const { signedIn, sample } = this.effects;
    if (signedIn()) sample(result);
    if (result.kind === "success") this.#succeeded(result);
    else if (result.kind === "failure") this.#failed(result);
    else if (result.code && SESSION_ENDING_CODES.has(result.code) && signedIn()) {
      this.effects.endSession();
    }
  }

  #succeeded({ atMs, origin, usedBackup }: HeartbeatResult): void {
    if (usedBackup !== this.#usedBackup) {
      this.#report(
        usedBackup ? "电脑在线心跳已切换到备用接入点" : "电脑在线心跳已切回主接入点",
        `origin=${origin}`,
      );
    }
    this.#usedBackup = usedBackup;
    if (this.#outageSince !== null) {
      const outageMs = Math.max(0, atMs - this.#outageSince);
      this.#report(
        "电脑在线心跳已恢复",
        `outageMs=${outageMs} streak=${this.#streak} alerted=${this.#alerted} origin=${origin}`,
      );
    }
    this.resetOutage();
  }

  #failed({ atMs, origin, usedBackup, cause }: HeartbeatResult): void {
    this.#streak += 1;
    this.#outageSince ??= atMs;
    if (this.#streak < ALERT_AFTER || this.#alerted) return;
    this.#alerted = true;
    this.#report(
      "电脑在线心跳连续失败",
      `streak=${this.#streak} cause=${cause || "unknown"} origin=${origin} usedBackup=${usedBackup}`,
    );
  }

  #report(message: string, detail: string): void {
    this.effects.report({
      kind: "network",
      message,
      detail,
      path: `POST ${PRESENCE_PATH}`,
      method: "POST",
    });
  }
}
