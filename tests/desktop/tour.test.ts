// Every page that the shell and the More features directory open, in the window's smallest size
// and in both schemes: no text is cut off without a way to read it whole, and no page or dialog
// reaches past the window; and the same under the warm tint of a relay of the user's own.

import { join } from "node:path";
import { setTimeout as delay } from "node:timers/promises";
import { expect, test } from "vitest";
import { addAccount, DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { ThirdPartyRelay } from "../../tools/service/thirdPartyRelay";
import type { Desktop } from "../support/desktop";
import { Home } from "../support/home";
import { unreadableOn } from "../support/legible";
import { withStandInService } from "../support/signed-in";

const setup = withStandInService();

// The window is 760 wide before sign-in and has no minimum width; 640 is its minimum height.
const SMALLEST = { width: 760, height: 640 };

/** Each page, and the clicks that lead to it from anywhere in the shell. */
const PAGES: [string, string[]][] = [
  ["overview", ["总览"]],
  ["usage", ["用量"]],
  ["billing", ["充值"]],
  ["connection", ["运行详情"]],
  ["Codex configuration", ["运行详情", "查看配置"]],
  ["More features", ["更多功能"]],
  ["skills", ["更多功能", "技能中心"]],
  ["custom relays", ["更多功能", "Pelmora Switch"]],
  ["adding a relay", ["更多功能", "Pelmora Switch", "添加供应商"]],
  ["chat history", ["更多功能", "聊天记录管理"]],
  ["archived chats", ["更多功能", "聊天记录管理", "清理聊天记录"]],
  ["context window", ["更多功能", "上下文上限"]],
  ["API keys", ["更多功能", "长效 API Key"]],
  ["command line", ["更多功能", "Pelmora CLI"]],
  ["WorkBuddy", ["更多功能", "适配 WorkBuddy"]],
  ["settings", [DEMO_PHONE, "设置"]],
  ["creating a team", [DEMO_PHONE, "设置", "创建团队"]],
  ["About", [DEMO_PHONE, "关于"]],
  ["support", [DEMO_PHONE, "联系客服"]],
  ["redeeming a code", [DEMO_PHONE, "兑换码"]],
];

/** Shrinks the window to its smallest size, once a sign-in has given it the shell's size. */
async function shrink(desktop: Desktop, signedIn = true): Promise<void> {
  if (signedIn)
    await desktop.page.waitForFunction((width) => innerWidth > width, {}, SMALLEST.width);
  await desktop.invoke("plugin:window|set_size", SMALLEST);
  await desktop.page.waitForFunction(
    ({ width, height }) => innerWidth === width && innerHeight === height,
    {},
    SMALLEST,
  );
}

/** Closes the dialog or menu that the last page left open. */
async function closeWhatIsOpen(desktop: Desktop): Promise<void> {
  for (let tries = 0; tries < 3; tries++) {
    if (!(await desktop.page.$("[role=dialog], [role=menu]"))) return;
    await desktop.page.keyboard.press("Escape");
    await delay(300);
  }
}

/** What a user could not read on the page as it stands, by scheme. */
async function problemsOf(desktop: Desktop, page: string, found: Record<string, string[]>) {
  // Skeletons stand where data is still coming.
  await desktop.page.waitForFunction(() => !document.querySelector(".animate-pulse.bg-accent"));
  await delay(300);
  for (const scheme of ["light", "dark"] as const) {
    await desktop.setColorScheme(scheme);
    // A colour that is still on its way from the other scheme is not yet a problem.
    const first = await unreadableOn(desktop);
    await delay(500);
    const again = await unreadableOn(desktop);
    const problems = first.filter((problem) => again.includes(problem));
    if (problems.length > 0) found[`${page}, ${scheme}`] = problems;
  }
}

test("every page fits the smallest window and is legible in both schemes", async () => {
  const desktop = await setup.startSignedIn();
  await shrink(desktop);
  const found: Record<string, string[]> = {};
  for (const [page, clicks] of PAGES) {
    await closeWhatIsOpen(desktop);
    for (const name of clicks) await desktop.click(name);
    await problemsOf(desktop, page, found);
  }
  expect(found).toEqual({});
}, 300_000);

test("without any Codex, the first start and the shell are whole and legible too", async () => {
  const home = Home.temporary();
  try {
    // Only the system's folders, where no Codex lies; the sidebar then offers the language fix.
    const desktop = await setup.start({
      home,
      env: { PATH: `${join(home.path, "bin")}:/usr/bin:/bin` },
    });
    await shrink(desktop, false);
    const found: Record<string, string[]> = {};
    await desktop.waitForText("暂时跳过,稍后自行安装");
    await problemsOf(desktop, "environment check", found);
    await desktop.click("暂时跳过,稍后自行安装");
    await desktop.click("前往登录");
    await problemsOf(desktop, "sign-in", found);
    await desktop.fill("手机号", DEMO_PHONE);
    await desktop.click("获取验证码");
    await desktop.fill("验证码", SIGN_IN_CODE);
    await desktop.click("继续");
    await desktop.waitForText("运行中 · 运行详情");
    await shrink(desktop);
    await problemsOf(desktop, "overview", found);
    await desktop.click("修复 ChatGPT 界面语言");
    await problemsOf(desktop, "language fix", found);
    expect(found).toEqual({});
  } finally {
    await setup.end();
    home.remove();
  }
}, 300_000);

test("with the user's own relay chosen, the warm tint's pages are legible in both schemes", async () => {
  const relay = await ThirdPartyRelay.start("sk-tour-relay-0001", ["gpt-5.2"]);
  try {
    const desktop = await setup.startSignedIn();
    await shrink(desktop);
    await desktop.click("Pelmora Switch");
    await desktop.click("添加供应商");
    await desktop.click("API Key");
    await desktop.fill("名称", "我的中转");
    await desktop.fill("API 地址", relay.baseUrl);
    await desktop.fill("API Key", "sk-tour-relay-0001");
    await desktop.click("保存");
    await desktop.click("选择");
    await desktop.click("我已知悉：请求不经过 Pelmora，由该供应商负责。");
    await desktop.click("确认切换");
    await desktop.waitForText("当前供应商");
    await desktop.page.waitForFunction(
      () => document.documentElement.dataset.relaySource === "custom",
    );
    const found: Record<string, string[]> = {};
    await problemsOf(desktop, "custom relays", found);
    for (const [page, clicks] of [
      ["overview", ["总览"]],
      ["connection", ["运行详情"]],
    ] as const) {
      for (const name of clicks) await desktop.click(name);
      await problemsOf(desktop, page, found);
    }
    expect(found).toEqual({});
  } finally {
    await setup.end();
    await relay.stop();
  }
}, 300_000);

test("names as long as their fields take can be read whole where they are cut off", async () => {
  // A team's name and a member's remark take 40 characters, an invoice title's name 100.
  const team = "星河科技有限公司华东区研发中心第一事业部平台工程与基础设施组运维".slice(0, 40);
  const member = addAccount(setup.service.state, "13900139001");
  const desktop = await setup.startSignedIn();
  await shrink(desktop);
  const found: Record<string, string[]> = {};
  await desktop.click(DEMO_PHONE);
  await desktop.click("设置");
  await desktop.click("创建团队");
  await desktop.fill("团队名称", team);
  await desktop.click("创建");
  await desktop.waitForText("创建于");
  await desktop.click("添加抬头");
  await desktop.click("企业普票");
  await desktop.fill("发票抬头", "浙江星河数字科技股份有限公司".repeat(8).slice(0, 100));
  await desktop.fill("纳税人识别号", "91330100MA2XXXXX1Q");
  await desktop.click("保存抬头");
  await desktop.waitForText("已保存 1 个抬头");
  await problemsOf(desktop, "settings", found);

  await desktop.click(team);
  await desktop.fill("输入成员手机号", member.phone);
  await desktop.click("添加成员");
  await desktop.click("备注");
  await desktop.fill("备注名称", team);
  await desktop.click("保存备注");
  await expect.poll(() => desktop.page.$("[role=dialog]")).toBeNull();
  await problemsOf(desktop, "a team", found);

  await desktop.click(DEMO_PHONE);
  await desktop.click("切换空间");
  await desktop.click(team);
  await desktop.waitForText(`团队:${team}`);
  await desktop.click(DEMO_PHONE);
  await problemsOf(desktop, "the account menu in a team", found);
  expect(found).toEqual({});
}, 300_000);

test("a catalogue of many tiers keeps every billing tab within the smallest window", async () => {
  const tiers = [
    "入门",
    "标准",
    "进阶",
    "专业",
    "专业增强",
    "团队协作",
    "旗舰",
    "旗舰至尊",
    "企业定制",
  ];
  // Nine tiers sold by the month, with the recharge tab after them.
  const { plans } = setup.service.state;
  const model = plans[0]!;
  const offered = tiers.map((tier, n) => ({
    ...model,
    id: `tier-${n}-30`,
    name: tier,
    tier,
    periodDays: 30,
    priceFen: 10_000 * (n + 1),
  }));
  plans.splice(0, plans.length, ...offered);
  const desktop = await setup.startSignedIn();
  await shrink(desktop);
  await desktop.click("充值");
  await desktop.waitForText("企业定制套餐");
  const outside = await desktop.page.evaluate(() => {
    const list = document.querySelector("[role=tablist]")!;
    const { right } = list.parentElement!.getBoundingClientRect();
    return [...list.querySelectorAll("[role=tab]")]
      .filter((tab) => tab.getBoundingClientRect().right > right)
      .map((tab) => tab.textContent);
  });
  expect(outside).toEqual([]);
}, 300_000);
