import { expect, test } from "vitest";
import type { AccountOverview } from "@/frame/service/records";
import { cleanInjection } from "./injection";
import { countOf, injectAccess, totals } from "./injectionRules";
import type { RelayService } from "./relay";

test("inject mode needs a subscription, a wallet or a balance", () => {
  const overview = (active: boolean, amountFen: number, walletBalanceFen?: number) =>
    ({
      account: { balance: { amountFen } },
      subscription: { active, walletBalanceFen },
      usage: null,
    }) as unknown as AccountOverview;
  const settled = { loading: false, failed: false };
  expect(injectAccess(overview(true, 0), settled)).toBe("eligible");
  expect(injectAccess(overview(false, 0, 5), settled)).toBe("eligible");
  expect(injectAccess(overview(false, 1), settled)).toBe("eligible");
  expect(injectAccess(overview(false, 0), settled)).toBe("required");
  expect(injectAccess(undefined, { loading: true, failed: false })).toBe("checking");
  expect(injectAccess(overview(true, 0), { loading: false, failed: true })).toBe("unavailable");
});

test("counts use the default models only once they are known", () => {
  const relay = { id: "r1", slugKey: "one" } as RelayService;
  const selection = new Map([["one", cleanInjection({ enabled: true, customModels: ["x", "a"] })]]);
  expect(countOf(relay, selection, null)).toEqual({ count: 2, exact: false });
  expect(countOf(relay, selection, ["a", "b"])).toEqual({ count: 3, exact: true });
  expect(countOf({ id: "r2", slugKey: "two" }, selection, ["a"])).toEqual({
    count: 0,
    exact: true,
  });
  expect(totals([relay], selection, ["a", "b"])).toMatchObject({ models: 3, exact: true });
});
