import { act, screen, within } from "@testing-library/react";
import { expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { fakeService } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { LauncherCard } from "@/features/codex/launcher/LauncherCard";
import { LegacySessionsRow } from "./LegacySessions";
import { UpstreamCard } from "./UpstreamCard";

const status = (ageMs: number) => ({
  upstream: {
    name: "ChatGPT",
    indicator: "minor",
    components: [
      { name: "Codex", status: "degraded_performance", operational: false },
      { name: "Login", status: "operational", operational: true },
    ],
    incidents: [
      {
        id: "i1",
        name: "Elevated errors",
        url: "https://status.example/i1",
        status: "identified",
        updatedAt: null,
      },
    ],
    recentIncidents: [],
  },
  fetchedAt: new Date(Date.now() - ageMs).toISOString(),
  stale: false,
});

test.each([
  ["fresh", 10_000, true],
  ["three minutes old", 180_000, false],
])("ChatGPT's status, %s", async (_, ageMs, fresh) => {
  fakeService.answer("GET /api/status", () => status(ageMs));
  renderInFrame(<UpstreamCard />);
  expect(await screen.findByText("Elevated errors")).toBeTruthy();
  expect(screen.getByText("修复中")).toBeTruthy();
  expect(screen.getByText(fresh ? "轻微异常" : "状态未知")).toBeTruthy();
  expect(!!screen.queryByText("性能下降")).toBe(fresh);
  expect(!!screen.queryByText("缓存数据,可能不是最新")).toBe(!fresh);
  expect(screen.queryByText("Login")).toBeNull();
});

test("an answer that the service keeps repeating turns stale on screen", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  try {
    const answer = status(0);
    fakeService.answer("GET /api/status", () => answer);
    renderInFrame(<UpstreamCard />);
    expect(await screen.findByText("轻微异常")).toBeTruthy();
    const polls = () => fakeService.requestsTo("/api/status").length;
    const before = polls();
    await act(() => vi.advanceTimersByTimeAsync(180_000));
    expect(polls()).toBeGreaterThan(before);
    expect(await screen.findByText("缓存数据,可能不是最新")).toBeTruthy();
    expect(screen.getByText("状态未知")).toBeTruthy();
    expect(screen.queryByText("性能下降")).toBeNull();
  } finally {
    vi.useRealTimers();
  }
});

test("an answer about another service, or none, is no status", async () => {
  fakeService.answer("GET /api/status", () => ({
    ...status(0),
    upstream: { ...status(0).upstream, name: "Other" },
  }));
  renderInFrame(<UpstreamCard />);
  expect(await screen.findByText("暂时无法获取 ChatGPT 状态")).toBeTruthy();
});

test.each([
  ["without lists", {}],
  [
    "with lists of another shape",
    { components: "none", incidents: { id: "i1" }, recentIncidents: [null] },
  ],
])("an answer %s still shows the indicator", async (_, lists) => {
  const { components: _c, incidents: _i, recentIncidents: _r, ...rest } = status(0).upstream;
  fakeService.answer("GET /api/status", () => ({ ...status(0), upstream: { ...rest, ...lists } }));
  renderInFrame(<UpstreamCard />);
  expect(await screen.findByText("轻微异常")).toBeTruthy();
  expect(screen.queryByText("正在处理的故障")).toBeNull();
});

test("old sessions are adopted after confirmation, and a skipped adoption says why", async () => {
  let active = 3;
  fakeBridge.handle("codex_legacy_thread_count", () => ({ active, archived: 2 }));
  fakeBridge.handle("adopt_codex_legacy_threads", () => {
    active = 0;
    return { migrated: 3, skipped: null };
  });
  const { user } = renderInFrame(<LegacySessionsRow />);
  expect(await screen.findByText("有 3 条会话仍指向此前的账号或线路，当前无法打开。")).toBeTruthy();
  await user.click(screen.getByRole("button", { name: "接入 Pelmora" }));
  const dialog = await screen.findByRole("dialog");
  expect(within(dialog).getByText("已归档的 2 条会话保持原样")).toBeTruthy();
  await user.click(within(dialog).getByRole("button", { name: "接入 Pelmora" }));
  expect(await screen.findByText(/已接入 3 条会话/)).toBeTruthy();
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(
    fakeBridge.calls.filter((call) => call.command === "adopt_codex_legacy_threads"),
  ).toHaveLength(1);
});

test("a skipped adoption keeps the offer, with the reason", async () => {
  fakeBridge.handle("codex_legacy_thread_count", () => ({ active: 1, archived: 0 }));
  fakeBridge.handle("adopt_codex_legacy_threads", () => ({
    migrated: 0,
    skipped: "Codex 正在运行",
  }));
  const { user } = renderInFrame(<LegacySessionsRow />);
  await user.click(await screen.findByRole("button", { name: "接入 Pelmora" }));
  const dialog = await screen.findByRole("dialog");
  expect(within(dialog).queryByText(/已归档/)).toBeNull();
  await user.click(within(dialog).getByRole("button", { name: "接入 Pelmora" }));
  expect(await screen.findByText("接入未完成：Codex 正在运行")).toBeTruthy();
  expect(screen.getByRole("button", { name: "接入 Pelmora" })).toBeTruthy();
});

test.each([
  [true, "0.154.0"],
  [false, null],
])("the CLI launcher shows only where the CLI is installed (%s)", async (installed, version) => {
  fakeBridge.handle("codex_cli_status", () => ({ installed, version }));
  renderInFrame(<LauncherCard />);
  await expect.poll(() => fakeBridge.callsOf("codex_cli_status").length).toBe(1);
  if (installed) expect(await screen.findByText("本机当前版本 0.154.0")).toBeTruthy();
  // The answer has come in by the next turn of the event loop.
  await new Promise((resolve) => setTimeout(resolve, 20));
  expect(!!screen.queryByRole("button", { name: "打开" })).toBe(installed);
});
