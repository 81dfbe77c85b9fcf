import type { TeamWorkspaces } from "../../../ui/src/frame/service/records";
import { requireDevice, requireSession } from "../access";
import { fieldsOf, Refusal, type Endpoints } from "../http";
import type { ServiceState } from "../state";

export function workspaceEndpoints(state: ServiceState): Endpoints {
  return {
    "GET /api/team/workspaces"(request): TeamWorkspaces {
      const { account, device } = requireSession(state, request);
      return { workspaces: account.teams, activeWorkspaceId: device.activeWorkspaceId };
    },

    "POST /api/workspace/active"(request) {
      const fields = fieldsOf(request);
      const { account, device } = requireDevice(state, request, fields.text("deviceId"));
      const workspaceId = fields.text("workspaceId");
      const team = account.teams.find(({ id }) => id === workspaceId);
      if (!team && workspaceId !== "personal") {
        throw new Refusal(403, "forbidden", "你已不在该团队中");
      }
      device.activeWorkspaceId = team?.id ?? null;
      return { workspaceId };
    },
  };
}
