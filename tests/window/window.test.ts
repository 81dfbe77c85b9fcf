// What a new user meets in the real window when things go wrong: a failed overview, a failed
// switch, a live request, the service out of reach, and the smaller things of the relay page, the
// sidebar, the toasts and the announcements. Each is looked at light and dark.

import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "vitest";
import { formatDate } from "../../ui/src/frame/dates";
import { ProviderStandIn } from "../../tools/service/providers";
import { ThirdPartyRelay } from "../../tools/service/thirdPartyRelay";
import { runCodex } from "../support/codex";
import { withStandInService } from "../support/signed-in";

const setup = withStandInService();

/** The left edge, width and overflow of the first element that `selector` finds. */
const box = (selector: string) =>
  setup.desktop.page.$eval(selector, (element) => {
    const { left, width } = element.getBoundingClientRect();
    return { left, width, cut: element.scrollWidth > element.clientWidth };
  });

const switchState = () =>
  setup.desktop.page.$eval('[aria-label="套餐用完自动扣钱包"]', (node) =>
    node.getAttribute("aria-checked"),
  );

/** The switch's state once no change of it is under way. */
const switchSettled = () =>
  setup.desktop.page.$eval('[aria-label="套餐用完自动扣钱包"]', (node) =>
    node.hasAttribute("disabled") ? "pending" : node.getAttribute("aria-checked"),
  );

test("a failed overview says so and shows no other plan; a failed switch says so, and one taken stays shown", async () => {
  const failing = setup.service.faults.refuse("/api/account/overview", 500);
  await setup.startSignedIn();
  await setup.desktop.waitForText("服务暂时不可用,请稍后再试");
  const text = await setup.desktop.text();
  for (const wrong of ["未订阅", "开通套餐", "更划算", "加载中"]) expect(text).not.toContain(wrong);
  await setup.desktop.screenshots("overview-failed");

  failing.lift();
  await setup.desktop.click("重试");
  await setup.desktop.waitForText("专业套餐");
  // One form of a date for the whole window.
  const { expiresAtMs } = setup.service.account().plan!;
  await setup.desktop.waitForText(`有效期至 ${formatDate(expiresAtMs)}`);
  expect(await setup.desktop.text()).toMatch(/更新于 \d\d-\d\d \d\d:\d\d/);

  setup.service.faults.refuse({ path: "/api/subscription/overflow", times: 1 }, 500);
  await setup.desktop.click("套餐用完自动扣钱包");
  await setup.desktop.waitForText("服务暂时不可用,请稍后再试");
  await expect.poll(switchState).toBe("false");
  expect(setup.service.account().allowOverflow).toBe(false);
  await setup.desktop.screenshots("overflow-failed");

  // Taken by the service, then not read back: the switch keeps what the service holds.
  const unread = setup.service.faults.refuse("/api/account/overview", 500);
  await setup.desktop.click("套餐用完自动扣钱包");
  await expect.poll(() => setup.service.account().allowOverflow).toBe(true);
  await expect.poll(switchSettled).toBe("true");
  unread.lift();
});

test("an overview of another shape says so, and the window stays usable", async () => {
  const odd = JSON.stringify({ account: { balance: null }, subscription: null, usage: null });
  const failing = setup.service.faults.answer("/api/account/overview", 200, odd);
  await setup.startSignedIn();
  await setup.desktop.waitForText("出了点问题,请稍后再试");
  const text = await setup.desktop.text();
  expect(text).not.toContain("界面出错了");
  expect(text).toContain("今日用量加载失败");

  failing.lift();
  await setup.desktop.click("重试");
  await setup.desktop.waitForText("专业套餐");
});

test("a long plan name wraps beside its label, which stays on one line", async () => {
  const plan = setup.service.account().plan!;
  plan.name = "企业旗舰年度加强版团队协作专属长期订阅";
  plan.boostPacks = 3;
  await setup.startSignedIn();
  await setup.desktop.waitForText("加量包 ×3");
  const lines = (text: string) =>
    setup.desktop.page.$$eval(
      "main span",
      (spans, wanted) => {
        const span = spans.find((element) => element.textContent === wanted)!;
        return span.getBoundingClientRect().height / parseFloat(getComputedStyle(span).lineHeight);
      },
      text,
    );
  expect(await lines("套餐")).toBeCloseTo(1);
  expect(await lines("加量包 ×3")).toBeLessThan(2);
  expect(await lines(`${plan.name}套餐`)).toBeGreaterThan(1);
  await setup.desktop.screenshots("plan-name-long");
});

const DAY_MS = 24 * 60 * 60 * 1000;

test("the usage figures follow a live request without being asked", async () => {
  await setup.startSignedIn();
  await setup.desktop.click("用量");
  await setup.desktop.waitForText("实时请求");
  const run = await runCodex(setup.desktop.home, "Say hello.");
  expect(run.exitCode, run.stderr).toBe(0);
  await setup.desktop.waitForText("成功");

  const since = new Date();
  since.setHours(0, 0, 0, 0);
  const billed = setup.service
    .account()
    .charges.filter(({ atMs }) => atMs >= since.getTime() - 6 * DAY_MS)
    .reduce((sum, charge) => sum + charge.inputTokens + charge.outputTokens, 0);
  expect(billed).toBeGreaterThan(0);
  await setup.desktop.waitForText(billed.toLocaleString("en-US"));
  await setup.desktop.screenshots("usage-live");
});

test("with the service out of reach, the status says so at once, and recovers by itself", async () => {
  await setup.startSignedIn();
  await setup.desktop.waitForText("今日 Token");
  await Promise.all(setup.service.routes.map((route) => route.stop()));
  const asked = Date.now();
  await setup.desktop.click("更新于");
  await setup.desktop.waitForText("无法连接服务 · 运行详情");
  // Sooner than the route's own next look, which is ten seconds off.
  expect(Date.now() - asked).toBeLessThan(8_000);
  const text = await setup.desktop.text();
  expect(text).toContain("暂时无法连接服务,余额与用量无法刷新");
  expect(text).not.toContain("运行中");
  expect(text).not.toContain("未连接中转站");
  // The last figures known stay.
  expect(text).toContain("今日 Token");
  expect(text).toContain("专业套餐");
  await setup.desktop.screenshots("offline");

  await Promise.all(setup.service.routes.map((route) => route.start()));
  await setup.desktop.waitForText("运行中 · 运行详情");
});

test("with every route down, the window moves by itself to the first route that is back", async () => {
  await setup.startSignedIn();
  await setup.desktop.waitForText("今日 Token");
  const { origin } = await setup.desktop.invoke<{ origin: string }>("network_route_snapshot");
  const other = setup.service.routes.find((route) => !origin.startsWith(route.origin))!;
  await Promise.all(setup.service.routes.map((route) => route.stop()));
  const asked = Date.now();
  await setup.desktop.click("更新于");
  await setup.desktop.waitForText("无法连接服务 · 运行详情");

  // The window's requests go on failing on the route in use, and for a minute the back end does not
  // fail over from it again: only the window's own look at the routes can find the other one.
  await other.start();
  await setup.desktop.waitForText("运行中 · 运行详情");
  expect(Date.now() - asked).toBeLessThan(60_000);
  await setup.desktop.find(`Pelmora 线路 · ${other.name}`);
  const moved = await setup.desktop.invoke<{ origin: string }>("network_route_snapshot");
  expect(moved.origin).toBe(other.origin);
});

test("the quota editor of a ChatGPT account writes its times as the rest of the window", async () => {
  const provider = await ProviderStandIn.start();
  try {
    await setup.startSignedIn({ product: provider.productSettings() });
    await setup.desktop.click("Pelmora Switch");
    await setup.desktop.click("添加供应商");
    await setup.desktop.click("ChatGPT");
    await setup.desktop.click("登录并添加");
    provider.state.approved = true;
    await setup.desktop.waitForText("剩余");
    await setup.desktop.click("编辑");
    await setup.desktop.waitForText("ChatGPT 额度");
    const text = await setup.desktop.text();
    expect(text).toMatch(/更新于 \d\d-\d\d \d\d:\d\d/);
    expect(text).not.toMatch(/\d+\/\d+\/\d{4}|[AP]M/);
    await setup.desktop.page.evaluate(() =>
      [...document.querySelectorAll("[role=dialog] *")]
        .find((node) => node.childElementCount === 0 && node.textContent?.startsWith("更新于"))
        ?.scrollIntoView({ block: "center" }),
    );
    await setup.desktop.screenshots("account-editor-times");
  } finally {
    await setup.desktop.dispose();
    await provider.stop();
  }
});

test("the relay page, the sidebar, a stop and an announcement look as they should", async () => {
  const RELAY_KEY = "sk-relay-0123456789abcdef";
  const relay = await ThirdPartyRelay.start(RELAY_KEY, ["deepseek-v4-pro"]);
  setup.service.state.announcements.push({
    id: "form",
    title: "问卷",
    publishedAt: new Date().toISOString(),
    contentHtml: `<p>欢迎反馈</p><form action="https://example.com"><input name="q"><button>提交表单</button></form>`,
  });
  try {
    await setup.startSignedIn();

    // An announcement keeps nothing of a form that it dropped.
    await setup.desktop.click("通知（有未读内容）");
    await setup.desktop.waitForText("欢迎反馈");
    expect(await setup.desktop.text()).not.toContain("提交表单");
    await setup.desktop.screenshots("announcement-form");
    await setup.desktop.page.keyboard.press("Escape");

    // The route card's title stands where the other cards' titles do.
    await setup.desktop.click("运行中 · 运行详情");
    await setup.desktop.waitForText("Pelmora 线路");
    const routeTitle = await box('section[aria-label="Pelmora 线路"] h2');
    const cardTitle = await box("main section.surface > header h2");
    expect(routeTitle.left).toBe(cardTitle.left);
    await setup.desktop.screenshots("route-card");

    await setup.desktop.click("Pelmora Switch");
    await setup.desktop.click("添加供应商");
    await setup.desktop.click("API Key");
    // The count stays beside the error.
    await setup.desktop.fill("名称", "公司中转备用线路二");
    await setup.desktop.waitForText("名称最多 8 个字符，请精简后重试");
    await setup.desktop.waitForText("9/8 个字符");
    await setup.desktop.screenshots("relay-name-invalid");
    await setup.desktop.fill("名称", "我的中转");
    await setup.desktop.fill("API 地址", relay.baseUrl);
    await setup.desktop.fill("API Key", RELAY_KEY);
    await setup.desktop.click("保存");
    await setup.desktop.waitForText(`自定义供应商 · ${relay.baseUrl}`);

    // The built-in row's icon lines up with the custom rows' icons.
    const icons = await setup.desktop.page.$$eval("main ul.space-y-2 > li", (rows) =>
      rows.map((row) => row.querySelector(":scope > span > svg")!.getBoundingClientRect().left),
    );
    expect(icons).toHaveLength(2);
    expect(icons[0]).toBe(icons[1]);

    await setup.desktop.click("选择");
    await setup.desktop.click("我已知悉：请求不经过 Pelmora，由该供应商负责。");
    await setup.desktop.click("确认切换");
    await setup.desktop.waitForText("运行中 · 运行详情");
    // The sidebar card's title fits.
    const title = await box('aside section[aria-label="服务状态 · 自定义供应商"] span.font-medium');
    expect(title.cut).toBe(false);
    await setup.desktop.screenshots("relay-page-chosen");

    // Codex's configuration changed by hand: the service stops, with a warning.
    const config = join(setup.desktop.home.codexHome, "config.toml");
    const changed = readFileSync(config, "utf8").replace(
      /^base_url = ".*"$/m,
      'base_url = "https://elsewhere.example/v1"',
    );
    writeFileSync(config, changed);
    await setup.desktop.waitForText("本机配置已被修改，请求不会发往 Pelmora，服务已停止");
    const mark = await setup.desktop.page.$eval('[aria-live="polite"] p svg', (icon) =>
      icon.getAttribute("class"),
    );
    expect(mark).toContain("text-warning");
    await setup.desktop.screenshots("toast-link-drift");
  } finally {
    await relay.stop();
  }
});
