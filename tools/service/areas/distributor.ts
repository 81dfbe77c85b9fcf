// The distributor's earnings and invitation codes.

import { randomBytes } from "node:crypto";
import { requireSession } from "../access";
import { fieldsOf, Refusal, type Endpoints, type ServiceRequest } from "../http";
import { newId, type ServiceState } from "../state";

const NEW_ACCOUNT_WINDOW_DAYS = 7;

const inviteCode = () => `PM${randomBytes(4).toString("hex").toUpperCase()}`;

export function distributorEndpoints(state: ServiceState): Endpoints {
  const distributorOf = (request: ServiceRequest) => {
    const { distributor } = requireSession(state, request).account;
    if (!distributor) throw new Refusal(403, "not_distributor", "「推广」为受邀开通的专属功能");
    return distributor;
  };
  return {
    "GET /api/distributor"(request) {
      const { distributor } = requireSession(state, request).account;
      if (!distributor) return { isDistributor: false };
      return {
        isDistributor: true,
        commissionRate: distributor.commissionRate,
        earnings: {
          pendingFen: distributor.pendingFen,
          settledFen: distributor.settledFen,
          boundUsers: distributor.codes.filter(({ status }) => status === "redeemed").length,
        },
        newAccountWindowDays: NEW_ACCOUNT_WINDOW_DAYS,
      };
    },

    "GET /api/distributor/codes"(request) {
      const { codes, permanentCode } = distributorOf(request);
      return { codes: [...codes].reverse(), permanentCode };
    },

    "POST /api/distributor/codes"(request) {
      const distributor = distributorOf(request);
      const kind = fieldsOf(request).text("kind");
      if (kind === "permanent") {
        if (distributor.permanentCode) throw new Refusal(409, "exists", "已有固定邀请码");
        distributor.permanentCode = { code: inviteCode(), usedCount: 0 };
      } else if (kind === "single") {
        distributor.codes.push({ id: newId("code_"), code: inviteCode(), status: "active" });
      } else {
        throw new Refusal(400, "invalid_request", "参数 kind 无效");
      }
      return {};
    },

    "GET /api/distributor/downlines"(request) {
      const { codes } = distributorOf(request);
      return {
        downlines: codes
          .filter(({ status }) => status === "redeemed")
          .map(({ redeemedPhone }) => ({
            maskedPhone: redeemedPhone ?? "",
            hasPaid: false,
            boundAt: new Date().toISOString(),
          })),
      };
    },

    "GET /api/distributor/settlements"(request) {
      distributorOf(request);
      return { settlements: [] };
    },
  };
}
