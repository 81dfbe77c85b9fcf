import { act, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { type CodexProxyEvent, GatewayApi } from "@/features/gateway/commands";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { navigation } from "@/frame/navigation";
import { queryClient } from "@/frame/queryClient";
import { fakeService, Reply } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { REFRESH_GAP_MS } from "./refresh";
import { TodayCard } from "./TodayCard";
import { localDate } from "./rollups";
import { Usage } from "./UsageView";

/** A summary whose series has one day for each day of the range, each with its own tokens. */
function summaryOf(range: string) {
  const days = { "7d": 7, "14d": 14, "30d": 30 }[range] ?? 3;
  const series = Array.from({ length: days }, (_, day) => ({
    date: `2026-03-${String(day + 1).padStart(2, "0")}`,
    tokens: 1000 * (day + 1),
    costFen: day,
  }));
  return {
    totalTokens: series.reduce((sum, { tokens }) => sum + tokens, 0),
    totalCostFen: 12,
    todayRequests: 1,
    series,
    hourly: [],
    byModel: [
      {
        model: "gpt-5.5",
        inputTokens: 1200,
        outputTokens: 300,
        cacheCreationTokens: 0,
        cacheReadTokens: 800,
        tokens: 1500,
        costFen: 12,
      },
    ],
  };
}

const rangesAsked = () =>
  fakeService.requestsTo("/api/usage/summary").map(({ url }) => url.searchParams.get("range"));

let recent: CodexProxyEvent[] = [];

afterEach(() => {
  vi.useRealTimers();
});

beforeEach(() => {
  navigation.reset(["overview", "usage", "connection"]);
  recent = [];
  fakeService.answer("GET /api/usage/summary", ({ url }) =>
    summaryOf(url.searchParams.get("range")!),
  );
  fakeBridge.handle("codex_proxy_recent_events", () => recent);
  fakeBridge.handle("read_proxy_usage_rollups", () => []);
});

const bars = () => screen.getByRole("list", { name: "总 Token" }).querySelectorAll("li");

test("the charts follow the chosen range, and a custom range is asked for once it is whole", async () => {
  const { user } = renderInFrame(<Usage />);
  await screen.findByText("28,000");
  expect(bars()).toHaveLength(7);
  expect(bars()[6]!.getAttribute("aria-label")).toBe("2026-03-07 · 7,000 tokens · 600 算力");
  expect(screen.getByRole("rowheader", { name: "gpt-5.5" })).toBeTruthy();

  await user.click(screen.getByRole("button", { name: "近 30 天" }));
  await screen.findByText("465,000");
  expect(bars()).toHaveLength(30);
  expect(screen.getByRole("button", { name: "近 30 天" }).getAttribute("aria-pressed")).toBe(
    "true",
  );

  await user.click(screen.getByRole("button", { name: "自定义" }));
  expect(screen.getByText("请选择起止日期查看用量")).toBeTruthy();
  expect(screen.getByRole("button", { name: "近 30 天" }).getAttribute("aria-pressed")).toBe(
    "false",
  );

  // The month of today opens; the start, then an earlier end, which becomes the start instead.
  const [year, month] = localDate().split("-");
  const day = (n: number) => `${year}/${month}/${String(n).padStart(2, "0")}`;
  await user.click(screen.getByRole("button", { name: /开始/ }));
  await user.click(screen.getByRole("button", { name: day(10) }));
  await user.click(screen.getByRole("button", { name: day(4) }));
  expect(screen.getByText("请选择起止日期查看用量")).toBeTruthy();
  await user.click(screen.getByRole("button", { name: day(6) }));
  await screen.findByText("6,000");
  expect(screen.queryByRole("button", { name: day(5) })).toBeNull();
  expect(rangesAsked()).toEqual(["7d", "30d", `${year}-${month}-04~${year}-${month}-06`]);

  await user.click(screen.getByRole("button", { name: "清除日期" }));
  expect(screen.getByText("请选择起止日期查看用量")).toBeTruthy();
  await user.click(screen.getByRole("button", { name: "近 7 天" }));
  expect(screen.getByText("28,000")).toBeTruthy();
});

test("a failed summary is told in the card, beside the last figures known", async () => {
  fakeService.answer("GET /api/usage/summary", () =>
    Reply.refusal(400, "invalid_range", "时间范围无效"),
  );
  const { unmount } = renderInFrame(<Usage />);
  expect((await screen.findByRole("alert")).textContent).toContain("时间范围无效");
  unmount();

  fakeService.answer("GET /api/usage/summary", ({ url }) =>
    summaryOf(url.searchParams.get("range")!),
  );
  queryClient.clear();
  const { unmount: unmount2 } = renderInFrame(<Usage />);
  await screen.findByText("28,000");
  fakeService.cutOff("GET /api/usage/summary", "connect");
  await act(() => queryClient.refetchQueries());
  await screen.findByText("网络连接失败,请检查网络后重试");
  expect(screen.getByText("28,000")).toBeTruthy();

  // Without any figures it says that the service is out of reach.
  unmount2();
  queryClient.clear();
  renderInFrame(<Usage />);
  await screen.findByText("未连接中转站,暂无用量数据");
});

test("the range follows the requests that end, at most once in five seconds", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  let billed = 0;
  fakeService.answer("GET /api/usage/summary", ({ url }) => {
    const summary = summaryOf(url.searchParams.get("range")!);
    return { ...summary, totalTokens: summary.totalTokens + billed };
  });
  renderInFrame(<Usage />);
  await screen.findByText("28,000");
  const end = (id: number, path = "/v1/responses") =>
    act(() => fakeBridge.emit("codex-proxy-event", { id, kind: "end", path, status: 200 }));

  // Neither a request under way nor a connection check is billed.
  await act(() =>
    fakeBridge.emit("codex-proxy-event", { id: 1, kind: "start", path: "/v1/responses" }),
  );
  await end(2, "/v1/models");
  billed = 1500;
  await end(3);
  await screen.findByText("29,500");
  expect(rangesAsked()).toEqual(["7d", "7d"]);

  // A burst is asked for once more, after the gap, with what its last request was billed.
  billed = 3000;
  await end(4);
  billed = 4500;
  await end(5);
  await act(() => vi.advanceTimersByTimeAsync(REFRESH_GAP_MS - 1000));
  expect(rangesAsked()).toEqual(["7d", "7d"]);
  await act(() => vi.advanceTimersByTimeAsync(1000));
  await screen.findByText("32,500");
  expect(rangesAsked()).toEqual(["7d", "7d", "7d"]);
});

test("a clock set back does not hold the figures back", async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  let billed = 0;
  fakeService.answer("GET /api/usage/summary", ({ url }) => {
    const summary = summaryOf(url.searchParams.get("range")!);
    return { ...summary, totalTokens: summary.totalTokens + billed };
  });
  renderInFrame(<Usage />);
  await screen.findByText("28,000");
  const end = (id: number) =>
    act(() => fakeBridge.emit("codex-proxy-event", { id, kind: "end", path: "/v1/responses" }));
  billed = 1500;
  await end(1);
  await screen.findByText("29,500");

  // The system clock is put an hour back, as a time synchronisation may do.
  vi.setSystemTime(Date.now() - 3_600_000);
  billed = 3000;
  await end(2);
  await act(() => vi.advanceTimersByTimeAsync(REFRESH_GAP_MS));
  await screen.findByText("31,000");
});

test("the today card keeps its last figures when the service cannot be reached", async () => {
  fakeService.answer("GET /api/account/overview", () => ({ usage: summaryOf("today") }));
  const { unmount } = renderInFrame(<TodayCard />);
  await screen.findByText("6,000");
  expect(screen.getByRole("button", { name: "查看全部 →" })).toBeTruthy();

  fakeService.cutOff("GET /api/account/overview", "connect");
  await act(() => queryClient.refetchQueries());
  expect(screen.getByText("6,000")).toBeTruthy();

  // Without any figures it says that the service is out of reach.
  unmount();
  queryClient.clear();
  renderInFrame(<TodayCard />);
  await screen.findByText("未连接中转站,暂无今日用量");
});

const entries = () => screen.getAllByRole("listitem").filter((item) => item.closest("ul.divide-y"));

test("the last requests come from the recent events, then live, with their figures", async () => {
  recent = [
    { id: 2, kind: "start", phase: "waiting_response", path: "/v1/responses", atMs: 2 },
    {
      id: 1,
      kind: "end",
      path: "/v1/responses/",
      model: "gpt-5.5",
      reasoningEffort: "high",
      status: 200,
      durMs: 900,
      bytesIn: 100_000,
      bytesSent: 60_000,
      inputTokens: 1000,
      cachedTokens: 999,
      tokensOut: 1234,
      encoding: "zstd",
      atMs: 1,
    },
  ];
  const { user } = renderInFrame(<Usage />);
  await screen.findByText("等待响应");
  const [waiting, done] = entries();
  expect(waiting!.textContent).toContain("AI 对话");
  expect(done!.textContent).toContain("成功");
  expect(done!.textContent).toContain("思考强度：high");
  expect(done!.textContent).toContain("用时 0.9s");
  expect(done!.textContent).toContain("（占发送 99%）");
  expect(done!.textContent).toContain("1,234");
  expect(done!.textContent).toContain("97.7 KB→58.6 KB已省 40%");
  // 900 ms get no timing card.
  expect(within(done!).queryByRole("button", { name: /用时/ })).toBeNull();
  expect(screen.queryByText("服务端暂不支持压缩 · 当前明文转发")).toBeNull();

  act(() =>
    fakeBridge.emit("codex-proxy-event", {
      id: 2,
      kind: "end",
      status: 502,
      failure: "net_timeout",
      durMs: 4000,
      readyMs: 10,
      ttfbMs: 3990,
    }),
  );
  const failed = await screen.findByText("失败");
  const entry = failed.closest("li")!;
  expect(entry.textContent).toContain("连接服务器超时");
  await user.click(within(entry).getByRole("button", { name: "检查连接与线路" }));
  expect(navigation.state.getState().place.view).toBe("connection");
  expect(within(entry).getByRole("button", { name: "用时 4.0s" })).toBeTruthy();
});

test("a new run of the gateway, which numbers its requests from 1 again, starts the rows afresh", async () => {
  const ended = { kind: "end", path: "/v1/responses", status: 200, durMs: 50 };
  recent = [{ ...ended, id: 1, model: "gpt-before", atMs: 1 }];
  renderInFrame(<Usage />);
  await screen.findByText("gpt-before");

  // The service is switched off and on: the new run has no events yet, and its first request is 1.
  recent = [];
  const status = { running: true, port: 1455, localToken: "t", upstreamConfigured: true };
  fakeBridge.handle("start_codex_proxy", () => ({ ...status, generation: "second-run" }));
  const upstream = { baseUrl: "https://service.test", apiKey: "k", modelOverride: null };
  await act(() => GatewayApi.start({ upstream }));
  act(() => {
    fakeBridge.emit("codex-proxy-event", {
      id: 1,
      kind: "start",
      path: "/v1/responses",
      model: "gpt-after",
      atMs: 2,
    });
    fakeBridge.emit("codex-proxy-event", { ...ended, id: 1, status: 502, failure: "net_timeout" });
  });
  await screen.findByText("失败");
  const [only, ...rest] = entries();
  expect(rest).toEqual([]);
  expect(only!.textContent).toContain("gpt-after");
  expect(screen.queryByText("gpt-before")).toBeNull();
});

test("plain forwarding is noted, and five quick presses reveal the attachments' sizes", async () => {
  recent = [
    {
      id: 7,
      kind: "end",
      path: "/v1/responses",
      status: 200,
      durMs: 50,
      images: 2,
      assetBytes: 2_097_152,
      assetBytesAfter: 512_000,
      encoding: null,
    },
  ];
  const { user } = renderInFrame(<Usage />);
  await screen.findByText("服务端暂不支持压缩 · 当前明文转发");
  expect(screen.getByText("图片 2")).toBeTruthy();
  expect(screen.getByText("2.0 MB")).toBeTruthy();
  const compression = screen.getByRole("button", { name: "智能压缩" });
  for (let press = 0; press < 4; press++) await user.click(compression);
  expect(screen.queryByText(/压缩前/)).toBeNull();
  await user.click(compression);
  expect(screen.getByText("压缩前 2.0 MB → 压缩后 500.0 KB")).toBeTruthy();
});

test("a custom relay's scope shows the gateway's counts for the range, with their note", async () => {
  const line = (hour: number, inputTokens: number) => ({
    upstreamId: "relay-1",
    upstreamLabel: "我的中转",
    model: "deepseek-chat",
    hour,
    requests: 1,
    failures: 0,
    inputTokens,
    cachedTokens: 0,
    outputTokens: 100,
  });
  const ago = (days: number) => {
    const day = new Date();
    day.setDate(day.getDate() - days);
    return localDate(day);
  };
  fakeBridge.handle("read_proxy_usage_rollups", () => [
    { date: ago(20), sealed: true, lines: [line(9, 50_000)] },
    { date: ago(2), sealed: true, lines: [line(9, 4900)] },
  ]);
  const { user } = renderInFrame(<Usage />);
  await user.click(await screen.findByRole("combobox", { name: "切换供应商" }));
  await user.click(await screen.findByRole("option", { name: /我的中转/ }));

  const note = "数据取自本机代理的请求统计,并非计费账单;代理未运行期间的请求不计入,仅供参考。";
  await screen.findByText(note);
  const totalFigure = () => screen.getByText("总 Token").parentElement!;
  expect(within(totalFigure()).getByText("5,000")).toBeTruthy();
  expect(bars()).toHaveLength(7);
  await user.click(screen.getByRole("button", { name: "近 30 天" }));
  expect(within(totalFigure()).getByText("55,100")).toBeTruthy();

  // An incomplete custom range shows neither figures nor the note.
  await user.click(screen.getByRole("button", { name: "自定义" }));
  expect(screen.getByText("请选择起止日期查看用量")).toBeTruthy();
  expect(screen.queryByText(note)).toBeNull();
  expect(rangesAsked()).toEqual(["7d"]);
});

test.each([
  ["no series", { ...summaryOf("7d"), series: null }],
  ["a day of null", { ...summaryOf("7d"), series: [null] }],
  ["no model list", { ...summaryOf("7d"), byModel: undefined }],
  ["no total", { ...summaryOf("7d"), totalTokens: undefined }],
  ["a model whose name is a record", { ...summaryOf("7d"), byModel: [{ model: { id: "m" } }] }],
])("a summary with %s is told in the card, and the window stays", async (_, answer) => {
  const crashes = vi.spyOn(console, "error").mockImplementation(() => {});
  fakeService.answer("GET /api/usage/summary", () => answer);
  renderInFrame(
    <ErrorBoundary>
      <Usage />
    </ErrorBoundary>,
  );
  expect((await screen.findByRole("alert")).textContent).toContain("出了点问题,请稍后再试");
  expect(screen.queryByText(/NaN/)).toBeNull();
  expect(screen.queryByText("界面出错了")).toBeNull();
  crashes.mockRestore();
});
