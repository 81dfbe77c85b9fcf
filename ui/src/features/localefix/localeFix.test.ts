import { describe, expect, test, vi } from "vitest";
import type { LocaleFixOutcome } from "./commands";
import { createFixFlow, describeOutcome, detectionLine, doneActions } from "./localeFix";

const outcome = (patch: Partial<LocaleFixOutcome>): LocaleFixOutcome => ({
  ok: false,
  reason: null,
  systemProxyReason: null,
  detected: [],
  canOverride: false,
  awaitingConfirmation: false,
  ...patch,
});

const tunnel = { wsBase: "wss://r1.example/remote-ws", authToken: "t", deviceId: "d" };

function flowWith(answers: LocaleFixOutcome[], signedIn = true) {
  const fix = vi.fn(async () => answers.shift()!);
  const finish = vi.fn(async () => null);
  const flow = createFixFlow({
    fix,
    finish,
    tunnel: async () => (signedIn ? tunnel : null),
    failureText: (error) => String(error),
    signInFirst: "请先登录再执行修复。",
  });
  return { flow, fix, finish };
}

describe("the language fix's outcomes", () => {
  test.each([
    [outcome({ ok: true, awaitingConfirmation: true }), "localefix.outcome.ok", "ok"],
    [outcome({ reason: "not_installed" }), "localefix.outcome.notInstalled", "error"],
    [
      outcome({ reason: "proxy_not_applied", systemProxyReason: "virtual_network" }),
      "localefix.reason.virtual_network",
      "warn",
    ],
    [
      outcome({ reason: "proxy_not_applied", systemProxyReason: "busy" }),
      "localefix.reason.busy",
      "error",
    ],
    [
      outcome({ reason: "proxy_not_applied", systemProxyReason: "mystery" }),
      "localefix.reason.other",
      "error",
    ],
    [outcome({ reason: "no_traffic" }), "localefix.outcome.noTraffic", "warn"],
    [outcome({ reason: "restore_failed" }), "localefix.reason.restore_failed", "error"],
    [outcome({ reason: "restart_failed" }), "localefix.outcome.other", "error"],
  ])("%o reads %s", (given, text, tone) => {
    expect(describeOutcome(given)).toMatchObject({ text, tone });
  });

  test("findings name what was found, and unknown kinds are left out", () => {
    expect(detectionLine({ kind: "proxy_software", name: "clash.exe" })).toEqual({
      key: "localefix.kind.proxy_software",
      name: "clash.exe",
    });
    expect(detectionLine({ kind: "system_pac" })).toEqual({
      key: "localefix.kind.system_pac",
      name: "",
    });
    expect(detectionLine({ kind: "later_kind" })).toBeNull();
  });
});

describe("the language fix's dialog", () => {
  test("without a session the run fails at once and the dialog stays open", async () => {
    const { flow, fix } = flowWith([], false);
    await flow.run();
    expect(flow.store.getState()).toMatchObject({
      open: true,
      phase: { kind: "idle" },
      error: "请先登录再执行修复。",
    });
    expect(fix).not.toHaveBeenCalled();
  });

  test("a verdict can be run anyway with that very reason", async () => {
    const verdict = outcome({
      reason: "proxy_not_applied",
      systemProxyReason: "proxy_software",
      canOverride: true,
      detected: [{ kind: "proxy_software", name: "clash.exe" }],
    });
    const { flow, fix } = flowWith([verdict, outcome({ ok: true, awaitingConfirmation: true })]);
    await flow.run();
    expect(doneActions(verdict)).toBe("override");
    await flow.run("proxy_software");
    expect(fix.mock.calls.map((call) => (call as unknown[])[1])).toEqual([null, "proxy_software"]);
  });

  test("a success waits for the finish, and a late stage changes nothing", async () => {
    const { flow, finish } = flowWith([outcome({ ok: true, awaitingConfirmation: true })]);
    const running = flow.run();
    flow.stage("waiting");
    expect(flow.store.getState().phase).toEqual({ kind: "running", stage: "waiting" });
    await running;
    flow.stage("restoring");
    expect(flow.store.getState().phase.kind).toBe("done");
    flow.close();
    expect(flow.store.getState().open).toBe(true);
    await flow.finish("close");
    expect(finish).toHaveBeenCalledOnce();
    expect(flow.store.getState()).toMatchObject({ open: false, phase: { kind: "idle" } });
  });
});
