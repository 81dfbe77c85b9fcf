import { expect, test, vi } from "vitest";
import type { ClientErrorReport } from "@/frame/service/reports";
import { type HeartbeatResult, HeartbeatWatch } from "./heartbeat";

const PRIMARY = "https://a.example";
const BACKUP = "https://b.example";

function watch(signedIn = true) {
  const effects = {
    signedIn: vi.fn(() => signedIn),
    sample: vi.fn(),
    report: vi.fn((_report: ClientErrorReport) => {}),
    endSession: vi.fn(),
  };
  const beats = new HeartbeatWatch(effects);
  const beat = (kind: string, atMs: number, more: Partial<HeartbeatResult> = {}) =>
    beats.handle({
      kind,
      atMs,
      sampleStartedMs: atMs - 5,
      origin: PRIMARY,
      usedBackup: false,
      ...more,
    });
  const reports = () =>
    effects.report.mock.calls.map(([r]) => [r.message, r.detail] as [string, string]);
  return { beats, beat, effects, reports };
}

test("an outage is alerted once, at the second failure, and its end reports its length", () => {
  const { beat, effects, reports } = watch();
  beat("failure", 1_000, { cause: "timeout" });
  expect(reports()).toEqual([]);
  beat("failure", 26_000, { cause: "timeout" });
  beat("failure", 51_000);
  beat("success", 76_000);
  expect(reports()).toEqual([
    ["电脑在线心跳连续失败", `streak=2 cause=timeout origin=${PRIMARY} usedBackup=false`],
    ["电脑在线心跳已恢复", `outageMs=75000 streak=3 alerted=true origin=${PRIMARY}`],
  ]);
  expect(effects.report.mock.calls[0]?.[0]).toMatchObject({
    kind: "network",
    path: "POST /api/account/devices/presence",
    method: "POST",
  });
  // The next outage is a new one: alerted again, measured from its own first failure.
  beat("failure", 100_000);
  beat("success", 101_000);
  beat("success", 102_000);
  expect(reports().slice(2)).toEqual([
    ["电脑在线心跳已恢复", `outageMs=1000 streak=1 alerted=false origin=${PRIMARY}`],
  ]);
  expect(effects.endSession).not.toHaveBeenCalled();
});

test("a move to the backup access point and back is reported once each", () => {
  const { beat, reports } = watch();
  beat("success", 1);
  beat("success", 2, { origin: BACKUP, usedBackup: true });
  beat("success", 3, { origin: BACKUP, usedBackup: true });
  beat("success", 4);
  expect(reports()).toEqual([
    ["电脑在线心跳已切换到备用接入点", `origin=${BACKUP}`],
    ["电脑在线心跳已切回主接入点", `origin=${PRIMARY}`],
  ]);
});

test("every result is a latency sample while signed in", () => {
  const { beat, effects } = watch();
  beat("success", 10, { latencyMs: 42 });
  beat("failure", 20, { cause: "connect" });
  expect(effects.sample.mock.calls.map(([s]) => [s.kind, s.origin, s.latencyMs ?? null])).toEqual([
    ["success", PRIMARY, 42],
    ["failure", PRIMARY, null],
  ]);
  const out = watch(false);
  out.beat("success", 10, { latencyMs: 42 });
  expect(out.effects.sample).not.toHaveBeenCalled();
});

test("only the codes with which the service ends a session sign the user out", () => {
  const cases: [string | null, boolean][] = [
    ["unauthorized", true],
    ["session_superseded", true],
    ["device_session_required", true],
    ["desktop_device_required", true],
    ["device_mismatch", true],
    ["", false],
    ["rate_limited", false],
    [null, false],
  ];
  for (const [code, ends] of cases) {
    const { beat, effects } = watch();
    beat("unauthorized", 1, { code });
    expect(effects.endSession.mock.calls.length, String(code)).toBe(ends ? 1 : 0);
  }
  // Once signed out, a late result ends nothing more.
  const out = watch(false);
  out.beat("unauthorized", 1, { code: "device_mismatch" });
  expect(out.effects.endSession).not.toHaveBeenCalled();
});

test("a restart of the heartbeat forgets the outage that was under way", () => {
  const { beats, beat, reports } = watch();
  beat("failure", 1);
  beats.resetOutage();
  beat("failure", 2);
  beat("success", 3);
  expect(reports()).toEqual([
    ["电脑在线心跳已恢复", `outageMs=1 streak=1 alerted=false origin=${PRIMARY}`],
  ]);
});
