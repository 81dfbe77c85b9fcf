// The paid side in the real window: a recharge paid in the browser; a recharge and an upgrade
// whose payments arrive without being provided, each past a lost status answer; the records' next
// page; a boost pack; an invoice saved as a PDF; an API key; a redeem code used twice; a team with
// its seats. Each screen is looked at light and dark.

import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { request } from "node:https";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { StandInService } from "../../tools/service/service";
import {
  addAccount,
  DEMO_PHONE,
  DEMO_REDEEM_CODE,
  DEMO_TEAM_WALLET_CODE,
  initialState,
  SIGN_IN_CODE,
} from "../../tools/service/state";
import { IDENTITY } from "../../tools/service/testing/client";
import { Desktop } from "../support/desktop";

let service: StandInService;
let desktop: Desktop;

beforeEach(async () => {
  service = await StandInService.start(initialState(), { tls: true });
  desktop = await Desktop.start({ product: service.productSettings() });
  await desktop.signInFromFirstStart(DEMO_PHONE, SIGN_IN_CODE);
});

afterEach(async () => {
  await desktop?.dispose();
  await service.stop();
});

/** A POST to the stand-in over its HTTPS, trusting its authority; gives the status and body. */
function post(url: string, body = "", headers: Record<string, string> = {}) {
  return new Promise<{ status: number; body: string }>((resolve, reject) => {
    const call = request(
      url,
      { method: "POST", ca: readFileSync(service.caFile!), headers },
      (answer) => {
        let text = "";
        answer.on("data", (chunk: Buffer) => (text += chunk.toString()));
        answer.on("end", () => resolve({ status: answer.statusCode ?? 0, body: text }));
      },
    );
    call.on("error", reject);
    call.end(body);
  });
}

/** Pays the order whose page the window opened last, as the user would in the browser. */
async function payInBrowser(opened: number): Promise<void> {
  await expect.poll(() => desktop.openedUrls.length, { timeout: 15_000 }).toBeGreaterThan(opened);
  const payUrl = desktop.openedUrls.at(-1)!;
  expect(payUrl).toMatch(/\/pay\/order_/);
  expect((await post(payUrl)).status).toBe(200);
}

async function agreeAndConfirm(confirm: string): Promise<void> {
  await desktop.click("我已阅读并同意《Pelmora 充值服务协议》");
  await desktop.click(confirm);
}

test("a recharge is counted once paid; a recharge and an upgrade paid but not provided show the exception", async () => {
  const before = service.account().balanceFen;
  await desktop.click("充值");
  await desktop.waitForText("当前套餐");
  await desktop.click("余额充值");
  await desktop.click("我知道了");
  await desktop.fill("充值金额", "12.50");
  await desktop.click("支付 ¥12.50");
  await desktop.screenshots("billing-pay-confirm");
  await agreeAndConfirm("确认并打开支付宝");
  await desktop.waitForText("去浏览器完成支付");
  await payInBrowser(0);
  await desktop.waitForText("充值成功");
  expect(service.account().balanceFen).toBe(before + 1250);
  await desktop.screenshots("billing-recharge-paid");
  await desktop.click("完成");
  await desktop.waitForText("已到账");

  // From here on the first answer about each order is lost, and no payment is provided.
  service.state.provisioningFails = true;
  service.state.lostOrderAnswers = 1;
  await desktop.click("支付 ¥12.50");
  await agreeAndConfirm("确认并打开支付宝");
  await payInBrowser(1);
  await desktop.waitForText("支付已完成,但本次开通未成功");
  expect(service.account().balanceFen).toBe(before + 1250);
  await desktop.screenshots("billing-recharge-exception");
  await desktop.click("完成");
  await desktop.waitForText("退款处理中");

  service.state.lostOrderAnswers = 1;
  await desktop.click("旗舰套餐");
  await desktop.waitForText("升级到旗舰套餐");
  await desktop.screenshots("billing-upgrade-offer");
  await desktop.click("补差价升级");
  await desktop.waitForText("升级档剩余期价值");
  await agreeAndConfirm("确认升级");
  await payInBrowser(2);
  await desktop.waitForText("支付已完成,但本次开通未成功");
  expect(service.account().plan?.name).toBe("专业");
  await desktop.screenshots("billing-upgrade-exception");
  await desktop.click("完成");
  await desktop.screenshots("billing-records");
});

test("the records bring in their next page before its spinner row is scrolled into sight", async () => {
  const start = Date.parse("2026-01-01T00:00:00Z");
  for (let n = 0; n < 20; n++) {
    service.account().orders.push({
      orderId: `order_old_${n}`,
      kind: "wallet",
      amountFen: 100 * (n + 1),
      status: "expired",
      method: "alipay",
      createdAtMs: start + n * 60_000,
    });
  }
  await desktop.click("充值");
  await desktop.waitForText("充值 / 兑换记录");
  // The records' list is the one that ends with the spinner row.
  const spinnerRow = `document.querySelector("main li:last-child > .animate-spin")?.parentElement`;
  const shown = () =>
    desktop.page.evaluate(`(${spinnerRow})?.parentElement.children.length - 1 || 0`);
  await expect.poll(shown).toBe(8);

  // The page scrolls inside the window: the row is put 100 px below the visible area, and put there
  // again on each look, since what loads above it later moves it down.
  const belowTheVisibleArea = async () => {
    await desktop.page.evaluate(`{
      const main = document.querySelector("main");
      const row = ${spinnerRow};
      if (row) main.scrollTop += row.getBoundingClientRect().top - main.getBoundingClientRect().bottom - 100;
    }`);
    return shown();
  };
  await expect.poll(belowTheVisibleArea).toBe(16);
});

test("an upgrade and a boost pack change the overview's figures", async () => {
  await desktop.click("充值");
  await desktop.click("旗舰套餐");
  await desktop.click("补差价升级");
  await desktop.waitForText("升级档剩余期价值");
  await agreeAndConfirm("确认升级");
  await payInBrowser(0);
  await desktop.waitForText("升级成功");
  await desktop.waitForText("已从「专业套餐」升级到「旗舰套餐」。");
  await desktop.click("完成");

  await desktop.click("套餐额度不够?可购买加量包");
  await desktop.waitForText("加量后额度");
  await desktop.click("增加份数");
  await desktop.screenshots("billing-boost");
  await desktop.click("支付 ¥60.00");
  await payInBrowser(1);
  await desktop.waitForText("加量成功");
  expect(service.account().plan).toMatchObject({ name: "旗舰", boostPacks: 2 });
  await desktop.page.keyboard.press("Escape");

  await desktop.click("总览");
  await desktop.waitForText("旗舰套餐");
  await desktop.waitForText("加量包 ×2");
  await desktop.screenshots("billing-overview-after");
});

test("an invoice is saved as a PDF that opens, a key is made once, a distributor makes a code, and a code redeems once", async () => {
  const placed = await post(
    `${service.origin}/api/billing/recharge`,
    JSON.stringify({ amountFen: 20_000, method: "alipay" }),
    {
      ...IDENTITY,
      "content-type": "application/json",
      authorization: `Bearer ${service.account().devices[0]!.sessionToken}`,
      "x-workspace-id": "personal",
    },
  );
  await post((JSON.parse(placed.body) as { payUrl: string }).payUrl);

  await desktop.click(DEMO_PHONE);
  await desktop.click("设置");
  await desktop.click("添加抬头");
  await desktop.click("企业普票");
  await desktop.fill("发票抬头", "Acme Ltd");
  await desktop.fill("纳税人识别号", "91330100ma2xxxxx1q");
  await desktop.click("保存抬头");
  await desktop.waitForText("已保存 1 个抬头");
  await desktop.screenshots("invoice-titles");

  await desktop.click("充值");
  await desktop.click("申请发票");
  await desktop.click("选择金额为 ¥200.00 的付款记录");
  await desktop.click("填写发票抬头");
  await desktop.click("提交开票申请");
  await desktop.waitForText("一张发票可合并多笔付款");
  await desktop.screenshots("invoice-folder");
  await desktop.click("关闭");

  const [application] = service.account().invoices;
  const folder = join(desktop.home.path, "invoices");
  mkdirSync(folder, { recursive: true });
  const destination = join(folder, "发票.pdf");
  // The save dialog is the system's; the command is what it leads to.
  await desktop.invoke("download_invoice_pdf", {
    url: `${service.origin}/files/invoices/${application!.id}.pdf`,
    destination,
  });
  expect(existsSync(destination)).toBe(true);
  const picture = join(process.cwd(), "build", "screenshots", "invoice-pdf");
  execFileSync("pdftoppm", ["-png", "-r", "60", "-singlefile", destination, picture]);
  expect(existsSync(`${picture}.png`)).toBe(true);

  await desktop.click("更多功能");
  await desktop.click("长效 API Key");
  await desktop.fill("给这把密钥起个名(如:数据同步脚本)", "同步脚本");
  await desktop.click("生成");
  await desktop.waitForText("请立即复制保存");
  await desktop.screenshots("apikey-created");
  await desktop.click("我已保存,关闭");
  await desktop.click("删除 API Key");
  await desktop.click("删除");
  await desktop.waitForText("还没有密钥");
  expect(service.account().apiKeys).toEqual([]);

  await desktop.click("返回更多功能");
  await desktop.click("推广");
  await desktop.click("生成固定邀请码");
  await desktop.waitForText("已被 0 人使用");
  await desktop.screenshots("distributor");

  for (const expected of ["兑换成功,¥100.00 已到账钱包", "兑换码已被使用"]) {
    await desktop.click(DEMO_PHONE);
    await desktop.click("兑换码");
    await desktop.fill("请输入兑换码", DEMO_REDEEM_CODE.toLowerCase());
    await desktop.click("查询");
    if (expected === "兑换码已被使用") {
      await desktop.waitForText(expected);
      await desktop.screenshots("redeem-refused");
      break;
    }
    await desktop.click("确认兑换");
    await desktop.waitForText(expected);
    await desktop.screenshots("redeem-done");
    await desktop.click("完成");
  }
});

test("a team from creation through seats to dissolution, with the switcher changing the views", async () => {
  const member = addAccount(service.state, "13900139001");
  await desktop.click(DEMO_PHONE);
  await desktop.click("设置");
  await desktop.click("创建团队");
  await desktop.fill("团队名称", "星河科技");
  await desktop.click("创建");
  await desktop.waitForText("创建于");
  await expect.poll(() => desktop.page.$("[role=dialog]")).toBeNull();
  await desktop.click("星河科技");
  await desktop.fill("输入成员手机号", member.phone);
  await desktop.click("添加成员");
  await desktop.waitForText("2 位成员");
  await desktop.screenshots("team-detail");

  await desktop.click(DEMO_PHONE);
  await desktop.click("切换空间");
  await desktop.click("星河科技");
  await expect
    .poll(() => service.account().devices[0]!.activeWorkspaceId)
    .toBe(service.state.teams[0]!.id);
  // For a team, the sidebar opens billing on the wallet.
  await desktop.click("充值");
  await desktop.waitForText("团队额度充值");
  await desktop.click("团队席位套餐");
  await desktop.click("增加席位");
  await desktop.click("增加席位");
  await desktop.screenshots("team-seats");
  await desktop.click("支付 ¥400.00");
  await agreeAndConfirm("确认并打开支付宝");
  await payInBrowser(0);
  await desktop.waitForText("团队席位已开通");
  await desktop.screenshots("team-seats-paid");
  expect(service.state.teams[0]!.seats).toHaveLength(2);
  expect(service.state.teams[0]!.balanceFen).toBe(4_000);
  await desktop.click("完成");

  // A team's code goes to the team one works in.
  await desktop.click(DEMO_PHONE);
  await desktop.click("兑换码");
  await desktop.fill("请输入兑换码", DEMO_TEAM_WALLET_CODE);
  await desktop.click("查询");
  await desktop.waitForText("入账团队:星河科技");
  await desktop.screenshots("redeem-team-preview");
  await desktop.click("确认兑换");
  await desktop.waitForText("已为团队「星河科技」充入 ¥500.00");
  await desktop.click("完成");
  expect(service.state.teams[0]!.balanceFen).toBe(54_000);

  await desktop.click(DEMO_PHONE);
  await desktop.click("切换空间");
  await desktop.click("个人");
  await expect.poll(() => service.account().devices[0]!.activeWorkspaceId).toBeNull();
  await desktop.waitForText("专业套餐");
  // A second click on the switcher closes its list, and a third opens it again.
  await desktop.click(DEMO_PHONE);
  await desktop.click("切换空间");
  await desktop.waitForText("个人空间");
  await desktop.click("切换空间");
  await expect.poll(() => desktop.text()).not.toContain("个人空间");
  await desktop.click("切换空间");
  // The switcher's own way to the teams closes the menu over the settings.
  await desktop.click("管理");
  await desktop.waitForText("为公司或团队统一管理成员");
  await expect
    .poll(() =>
      desktop.page.evaluate(() =>
        [...document.querySelectorAll("[role=menu]")].map((menu) => menu.textContent).join("|"),
      ),
    )
    .toBe("");
  await desktop.click("星河科技");
  for (let released = 0; released < 2; released++) {
    await desktop.click("释放");
    await desktop.waitForText("释放未绑定成员的");
    if (released === 0) await desktop.screenshots("team-release");
    await desktop.click("释放并充值");
    await desktop.waitForText(`共 ${1 - released} 个席位`);
  }
  await desktop.click("解散");
  await desktop.fill("确认团队名称", "星河科技");
  await desktop.click("确认解散");
  await desktop.waitForText("还没有团队空间");
  expect(service.state.teams).toEqual([]);
});
