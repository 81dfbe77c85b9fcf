// The usage view in the real window: a real Codex request through the gateway shows up live with
// its tokens, and the service's figures and charts follow the range that the user picks.

import { expect, test } from "vitest";
import { DEFAULT_MODEL } from "../../tools/service/state";
import { runCodex } from "../support/codex";
import { withStandInService } from "../support/signed-in";

const setup = withStandInService();

const DAY_MS = 24 * 60 * 60 * 1000;

/** Noon of the local day `days` before today, clear of any day's edge. */
function noonDaysAgo(days: number): number {
  const noon = new Date();
  noon.setHours(12, 0, 0, 0);
  return noon.getTime() - days * DAY_MS;
}

const grouped = (value: number) => value.toLocaleString("en-US");

const chartBars = () =>
  setup.desktop.page.$$eval(`ul[aria-label="总 Token"] > li`, (bars) =>
    bars.map((bar) => bar.getAttribute("aria-label") ?? ""),
  );

const firstRow = () =>
  setup.desktop.page.$eval("ul.divide-y > li", (entry) => entry.textContent ?? "").catch(() => "");

/** The service's own sum of what it billed since `days` before today, as the view must show it. */
function billedTokensSince(days: number): number {
  return setup.service
    .account()
    .charges.filter(({ atMs }) => atMs >= noonDaysAgo(days) - DAY_MS / 2)
    .reduce((sum, charge) => sum + charge.inputTokens + charge.outputTokens, 0);
}

test("a real Codex request appears live with its tokens, and the charts follow the range", async () => {
  await setup.startSignedIn();
  const older = { model: DEFAULT_MODEL, cachedTokens: 0, paidBy: "wallet" } as const;
  setup.service.account().charges.push(
    {
      ...older,
      atMs: noonDaysAgo(3),
      inputTokens: 1_200_000,
      outputTokens: 34_567,
      costFen: 300,
    },
    {
      ...older,
      atMs: noonDaysAgo(20),
      inputTokens: 7_000_000,
      outputTokens: 654_321,
      costFen: 900,
    },
  );

  await setup.desktop.click("用量");
  await setup.desktop.waitForText("实时请求");
  await setup.desktop.waitForText(
    "仅记录 tokens 用量、附件数量、传输大小与耗时,不记录任何对话内容。",
  );
  await setup.desktop.waitForText(grouped(1_234_567));
  expect(await chartBars()).toHaveLength(7);

  const run = await runCodex(setup.desktop.home, "Say hello.");
  expect(run.exitCode, run.stderr).toBe(0);
  const { input_tokens: input, cached_input_tokens: cached, output_tokens: output } = run.usage!;

  // The request's row, as the gateway's events built it while the view was open.
  await setup.desktop.waitForText("成功");
  const row = await firstRow();
  expect(row).toContain("AI 对话");
  expect(row).toContain(`发送${grouped(input)}tokens`);
  expect(row).toContain(
    `缓存命中${grouped(cached)}tokens（占发送 ${Math.round((cached / input) * 100)}%）`,
  );
  expect(row).toContain(`接收${grouped(output)}tokens`);
  expect(row).toMatch(/用时 (<0\.1|\d+\.\d)s/);

  // Opened again, the view rebuilds the row from the gateway's recent events.
  await setup.desktop.click("总览");
  await setup.desktop.waitForText("今日用量");
  await setup.desktop.click("用量");
  await expect.poll(firstRow).toBe(row);

  // Each range asks the service anew, with the Codex request now billed today.
  await setup.desktop.click("近 14 天");
  await setup.desktop.waitForText(grouped(billedTokensSince(13)));
  expect(billedTokensSince(13)).toBeGreaterThan(1_234_567);
  expect(await chartBars()).toHaveLength(14);

  await setup.desktop.click("近 30 天");
  await setup.desktop.waitForText(grouped(billedTokensSince(29)));
  const bars = await chartBars();
  expect(bars).toHaveLength(30);
  expect(bars.filter((bar) => bar.includes(`${grouped(7_654_321)} tokens`))).toHaveLength(1);
  await setup.desktop.screenshots("usage-30d");
  // Of the labels on every fourth day and today, one that would run into its neighbour is left out.
  const labels = await setup.desktop.page.$$eval("[data-bar-label]", (spans) =>
    spans
      .filter((span) => getComputedStyle(span).visibility !== "hidden")
      .map((span) => ({ text: span.textContent, ...span.getBoundingClientRect().toJSON() })),
  );
  expect(labels.length).toBeGreaterThanOrEqual(8);
  expect(labels.at(-1)?.text).toBe(new Date().toLocaleDateString("sv").slice(5));
  for (const [i, label] of labels.slice(1).entries()) {
    expect(label.left).toBeGreaterThan(labels[i]!.right);
  }

  await setup.desktop.click("今天");
  await expect.poll(chartBars).toHaveLength(24);

  // A custom range from three days ago to today, picked in the month pop-up.
  await setup.desktop.click("自定义");
  await setup.desktop.waitForText("请选择起止日期查看用量");
  await setup.desktop.click("选择开始日期");
  const [first, last] = [new Date(noonDaysAgo(3)), new Date()];
  await setup.desktop.click(first.toLocaleDateString("sv").replaceAll("-", "/"));
  await setup.desktop.screenshots("usage-picker");
  if (first.getMonth() !== last.getMonth()) await setup.desktop.click("下个月");
  await setup.desktop.click(last.toLocaleDateString("sv").replaceAll("-", "/"));
  await setup.desktop.waitForText(grouped(billedTokensSince(3)));
  expect(await chartBars()).toHaveLength(4);
});

test("a refused request tells why, and a slow one where its time went", async () => {
  await setup.startSignedIn();
  await setup.desktop.click("用量");
  await setup.desktop.waitForText("实时请求");

  setup.service.faults.refuse(
    { path: "/v1/responses", times: 1 },
    500,
    "upstream_down",
    "上游出错了",
  );
  setup.service.model.script({ holdMs: 1500 });
  const run = await runCodex(setup.desktop.home, "Say hello.");
  expect(run.exitCode, run.stderr).toBe(0);

  await setup.desktop.waitForText("失败");
  await setup.desktop.waitForText("成功");
  const [succeeded, failed] = await setup.desktop.page.$$eval("ul.divide-y > li", (entries) =>
    entries.map((entry) => entry.textContent ?? ""),
  );
  expect(failed).toContain("原因 服务暂时不可用");
  const took = succeeded?.match(/用时 (\d+\.\d)s/);
  expect(Number(took?.[1])).toBeGreaterThanOrEqual(1.5);

  const duration = await setup.desktop.find(took![0]);
  await duration.hover();
  await setup.desktop.waitForText("低于 0.1 秒的环节未单独列出");
  const receiving = (await setup.desktop.text()).match(/模型输出\s*(\d+\.\d)s/);
  expect(Number(receiving?.[1])).toBeGreaterThanOrEqual(1.5);
  await setup.desktop.screenshots("usage-requests");
});

test("after the service is switched off and on, the next request has a row of its own", async () => {
  await setup.startSignedIn();
  await setup.desktop.waitForText("运行中 · 运行详情");
  await setup.desktop.click("用量");
  await setup.desktop.waitForText("实时请求");
  const rows = () =>
    setup.desktop.page.$$eval("ul.divide-y > li", (entries) =>
      entries.map((entry) => entry.textContent ?? ""),
    );
  const first = await runCodex(setup.desktop.home, "Say hello.");
  expect(first.exitCode, first.stderr).toBe(0);
  await expect.poll(rows).toEqual([expect.stringContaining("成功")]);
  const [firstRow] = await rows();
  const clock = (row: string | undefined) => row?.match(/^\d\d:\d\d:\d\d/)?.[0];

  // The gateway's new run numbers its requests from 1 again.
  await setup.desktop.click("Pelmora 服务状态");
  await setup.desktop.click("停止服务");
  await setup.desktop.waitForText("已停止");
  await setup.desktop.click("Pelmora 服务状态");
  await setup.desktop.waitForText("运行中 · 运行详情");
  await expect.poll(() => new Date().toTimeString().slice(0, 8)).not.toBe(clock(firstRow));
  const second = await runCodex(setup.desktop.home, "Say hello again.");
  expect(second.exitCode, second.stderr).toBe(0);
  await expect.poll(async () => (await rows()).map(clock)).not.toEqual([clock(firstRow)]);
  const after = await rows();
  expect(after).toHaveLength(1);
  expect(after[0]).toContain("成功");
});
