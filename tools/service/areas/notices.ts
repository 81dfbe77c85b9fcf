// What the service and its clients tell each other about how things are going.

import type { FallbackChannel, UpstreamStatus } from "../../../ui/src/frame/service/records";
import { requireClient, requireSession, requireSignedIn } from "../access";
import { fieldsOf, parseJsonObject, type Endpoints } from "../http";
import type { Account, ServiceState } from "../state";

export function noticeEndpoints(state: ServiceState): Endpoints {
  function fallbackChannel(account: Account): FallbackChannel {
    const epoch = state.fallbackEpoch;
    const available = epoch !== null;
    const consented = available && account.fallbackConsentEpoch === epoch;
    return { available, epoch, consented, model: "standby-1" };
  }

  return {
    "GET /api/status"(request): UpstreamStatus {
      requireClient(request);
      return { upstream: state.upstream, fetchedAt: new Date().toISOString(), stale: false };
    },

    // The desktop's announcer asks with the session alone, as it has no workspace to name.
    "GET /api/announcements"(request) {
      requireSignedIn(state, request);
      return { items: state.announcements };
    },

    "GET /api/gateway/fallback": (request) =>
      fallbackChannel(requireSession(state, request).account),

    "POST /api/gateway/fallback"(request): FallbackChannel {
      const { account } = requireSession(state, request);
      const fields = fieldsOf(request);
      const stale = fields.text("epoch") !== state.fallbackEpoch;
      if (!stale) account.fallbackConsentEpoch = fields.flag("accept") ? state.fallbackEpoch : null;
      return { ...fallbackChannel(account), stale };
    },

    "POST /api/log/client"(request) {
      requireClient(request);
      state.clientReports.push(parseJsonObject(request.body));
      return {};
    },
  };
}
