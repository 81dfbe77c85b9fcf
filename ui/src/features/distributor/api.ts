import { useQuery } from "@tanstack/react-query";
import { apiRequest } from "@/frame/service/client";
import { holding, isNumber, isRecord, isText, listOf, optional } from "@/frame/service/shapes";

export interface DistributorInfo {
  isDistributor: boolean;
  commissionRate?: number;
  earnings?: { pendingFen: number; settledFen: number; boundUsers: number };
  newAccountWindowDays?: number;
}

export interface InviteCode {
  id: string;
  code: string;
  status: "active" | "redeemed" | "disabled" | string;
  redeemedPhone?: string | null;
}

export interface InviteCodes {
  codes: InviteCode[];
  permanentCode: { code: string; usedCount: number } | null;
}

const isEarnings = (value: unknown) =>
  isRecord(value) &&
  isNumber(value.pendingFen) &&
  isNumber(value.settledFen) &&
  isNumber(value.boundUsers);
const isInfo = (answer: unknown) =>
  isRecord(answer) &&
  optional(isNumber)(answer.commissionRate) &&
  optional(isEarnings)(answer.earnings);
const isCodes = (answer: unknown) =>
  isRecord(answer) &&
  listOf(isRecord)(answer.codes) &&
  optional((code) => isRecord(code) && isText(code.code))(answer.permanentCode);
const isSettlement = (value: unknown) => isRecord(value) && isNumber(value.amountFen);

export const distributorApi = {
  info: () => apiRequest<DistributorInfo>("/api/distributor", { accepts: isInfo }),
  codes: () => apiRequest<InviteCodes>("/api/distributor/codes", { accepts: isCodes }),
  generate: (kind: "single" | "permanent") =>
    apiRequest("/api/distributor/codes", { method: "POST", body: { kind } }),
  downlines: () =>
    apiRequest<{ downlines: { maskedPhone: string; hasPaid: boolean; boundAt: string }[] }>(
      "/api/distributor/downlines",
      { accepts: holding("downlines", listOf(isRecord)) },
    ),
  settlements: () =>
    apiRequest<{
      settlements: {
        id: string;
        periodMonth: string;
        amountFen: number;
        status: string;
        paidAt?: string | null;
      }[];
    }>("/api/distributor/settlements", { accepts: holding("settlements", listOf(isSettlement)) }),
};

const FRESH_MS = 60_000;

/** Shared with the directory, which lists the view only for a distributor. */
export function useDistributorInfo(enabled = true) {
  return useQuery({
    queryKey: ["distributor"],
    queryFn: distributorApi.info,
    staleTime: FRESH_MS,
    enabled,
  });
}

export const useIsDistributor = () => useDistributorInfo().data?.isDistributor === true;

/** "12.5" for 0.125: the percentage with one decimal. */
export const ratePercent = (rate = 0) => (rate * 100).toFixed(1);

export function invitationText(code: string, url: string): string {
  return [
    "【Pelmora · ChatGPT 体验码】",
    `体验码:${code}`,
    "ChatGPT,开箱即用。一句话就能做出真正能用的东西 —— 小软件、PPT、图片、网页,都能做。",
    "✅ 手机号一键登录,不用注册外国账号、不用国外信用卡",
    "✅ 免科学上网,国内网络直接就能用",
    "✅ 按量付费 / 包月会员两种计费,支付宝付款、可开发票",
    `装好客户端,在「兑换码」里填入体验码即可开始 👉 ${url}`,
  ].join("\n");
}
