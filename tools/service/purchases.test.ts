import { execFileSync } from "node:child_process";
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { StandInService } from "./service";
import { call } from "./testing/client";

let service: StandInService;
let token: string;
beforeEach(async () => {
  service = await StandInService.start();
  token = service.signIn().session.token;
});
afterEach(() => service.stop());

const api = async (path: string, body?: object) =>
  (await call(service.origin + path, { token, ...(body && { body }) })).body;
const pay = (payUrl: string) => fetch(payUrl, { method: "POST" });

test("a recharge is credited only once its payment page is completed", async () => {
  const before = service.account().balanceFen;
  const { orderId, payUrl } = await api("/api/billing/recharge", {
    amountFen: 1000,
    method: "alipay",
  });
  expect((await api(`/api/billing/order/${orderId}`)).status).toBe("pending");
  expect(service.account().balanceFen).toBe(before);

  expect((await fetch(payUrl)).status).toBe(200);
  await pay(payUrl);

  expect(await api(`/api/billing/order/${orderId}`)).toEqual({ orderId, status: "paid" });
  expect(service.account().balanceFen).toBe(before + 1000);
  expect((await api("/api/billing/records")).items[0]).toMatchObject({
    orderId,
    kind: "wallet",
    status: "paid",
    method: "alipay",
  });
  expect((await pay(payUrl)).status).toBe(409);
});

test("a payment that cannot be provided is marked, and brings nothing", async () => {
  service.state.provisioningFails = true;
  const { orderId, payUrl } = await api("/api/subscription/boost", { packs: 2 });
  const caps = { ...service.account().plan };

  await pay(payUrl);

  expect(await api(`/api/billing/order/${orderId}`)).toMatchObject({
    status: "paid",
    exceptionState: "pending",
  });
  expect(service.account().plan).toEqual(caps);
});

test.each([
  ["a recharge below ¥1", "/api/billing/recharge", { amountFen: 99, method: "alipay" }],
  ["a recharge in yuan", "/api/billing/recharge", { amountFen: 1.5, method: "alipay" }],
  ["a lower tier while a plan runs", "/api/subscription/subscribe", { planId: "standard-30" }],
  ["an upgrade to the same tier", "/api/subscription/upgrade", { planId: "pro-365" }],
  ["too many boost packs", "/api/subscription/boost", { packs: 51 }],
])("%s is refused", async (_, path, body) => {
  const { status } = await call(service.origin + path, { token, body });
  expect(status).toBeGreaterThanOrEqual(400);
  expect(service.account().orders).toEqual([]);
});

test("an upgrade keeps the expiry and its packs, and an unpaid order can be closed", async () => {
  const expiry = service.account().plan!.expiresAtMs;
  await pay((await api("/api/subscription/boost", { packs: 1 })).payUrl);
  const preview = await api("/api/subscription/upgrade/preview", { planId: "max-30" });
  expect(preview).toMatchObject({ upgradable: true, quote: { boostPacks: 1, remainingDays: 30 } });

  const upgrade = await api("/api/subscription/upgrade", { planId: "max-30" });
  expect(upgrade.amountFen).toBe(preview.quote.diffFen);
  await pay(upgrade.payUrl);
  expect(service.account().plan).toMatchObject({
    id: "max-30",
    expiresAtMs: expiry,
    boostPacks: 1,
  });

  const open = await api("/api/billing/recharge", { amountFen: 500, method: "alipay" });
  await api(`/api/billing/order/${open.orderId}/cancel`, {});
  expect((await api(`/api/billing/order/${open.orderId}`)).status).toBe("expired");
});

test("a code is redeemed once, and a key is shown once and kept only as its digest", async () => {
  const before = service.account().balanceFen;
  expect(
    (await api("/api/billing/redeem/preview", { code: " gift-2026-0100 " })).preview,
  ).toMatchObject({
    type: "wallet",
    amountFen: 10_000,
    expiresAt: null,
  });
  await api("/api/billing/redeem", { code: "GIFT-2026-0100" });
  expect(service.account().balanceFen).toBe(before + 10_000);
  const again = await call(`${service.origin}/api/billing/redeem`, {
    token,
    body: { code: "GIFT-2026-0100" },
  });
  expect([again.status, again.body.error.message]).toEqual([409, "兑换码已被使用"]);
  expect((await api("/api/billing/redeem/records")).items).toHaveLength(1);

  const { key } = await api("/api/relay/api-keys", { name: " 同步脚本 " });
  const [kept] = service.account().apiKeys;
  expect(kept).toMatchObject({ name: "同步脚本" });
  expect(JSON.stringify(kept)).not.toContain(key);
  expect((await api("/api/relay/api-keys")).keys[0].keyHint).toBe(kept!.keyHint);
});

test("an invoice over paid orders is issued at once as a PDF that a reader opens", async () => {
  const { payUrl, orderId } = await api("/api/billing/recharge", {
    amountFen: 12_345,
    method: "alipay",
  });
  await pay(payUrl);
  const title = {
    kind: "company",
    invoiceType: "general",
    name: "Acme Ltd",
    taxNo: "91330100MA2XXXXX1Q",
  };
  await api("/api/billing/invoices/title", title);

  const { id } = await api("/api/billing/invoices", {
    orderIds: [orderId],
    title,
    saveAsDefault: false,
  });
  const again = await call(`${service.origin}/api/billing/invoices`, {
    token,
    body: { orderIds: [orderId], title },
  });
  expect(again.status).toBe(409);

  const [application] = (await api("/api/billing/invoices")).applications;
  expect(application).toMatchObject({
    id,
    status: "issued",
    amountFen: 12_345,
    fileAvailable: true,
  });
  const file = Buffer.from(await (await fetch(application.fileUrl)).arrayBuffer());
  const folder = mkdtempSync(join(tmpdir(), "invoice-"));
  try {
    writeFileSync(join(folder, "invoice.pdf"), file);
    execFileSync("pdftoppm", [
      "-png",
      "-r",
      "40",
      join(folder, "invoice.pdf"),
      join(folder, "page"),
    ]);
    expect(readdirSync(folder).filter((name) => name.endsWith(".png"))).toHaveLength(1);
    expect(execFileSync("pdfinfo", [join(folder, "invoice.pdf")]).toString()).toMatch(/Pages:\s+1/);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
