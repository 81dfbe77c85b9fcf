import { useQuery } from "@tanstack/react-query";
import { apiRequest } from "@/frame/service/client";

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

export const distributorApi = {
  info: () => apiRequest<DistributorInfo>("/api/distributor"),
  codes: () => apiRequest<InviteCodes>("/api/distributor/codes"),
  generate: (kind: "single" | "permanent") =>
    apiRequest("/api/distributor/codes", { method: "POST", body: { kind } }),
  downlines: () =>
    apiRequest<{ downlines: { maskedPhone: string; hasPaid: boolean; boundAt: string }[] }>(
      "/api/distributor/downlines",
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
    }>("/api/distributor/settlements"),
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
