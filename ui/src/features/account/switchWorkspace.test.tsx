import { act, screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { queryClient } from "@/frame/queryClient";
import { serviceKeys, useWorkspaceSelection } from "@/frame/service";
import { fakeService, Reply } from "@/frame/service/testing/fakeService";
import { selectedWorkspaceId, selectWorkspace } from "@/frame/session";
import { renderInFrame } from "@/frame/testing/render";
import { switchWorkspace } from "./switchWorkspace";

function Selection() {
  return `selected ${useWorkspaceSelection().selectedId}`;
}

/** A service whose switch answers only when the test lets it, as a slow one would. */
function serviceWithATeam(answerSwitch: (id: string) => unknown) {
  let active: string | null = null;
  let letGo = () => {};
  fakeService.answer("GET /api/team/workspaces", () => ({
    workspaces: [{ id: "team", name: "星河", role: "member" }],
    activeWorkspaceId: active,
  }));
  fakeService.answer("POST /api/workspace/active", ({ body }) => {
    const { workspaceId } = body as { workspaceId: string };
    return new Promise((resolve) => {
      letGo = () => {
        const answer = answerSwitch(workspaceId);
        if (!(answer instanceof Reply)) active = workspaceId;
        resolve(answer);
      };
    });
  });
  return { letGo: () => letGo() };
}

/**
 * Switches to the team and fetches the list of workspaces before the service has taken the
 * switch; the switch must hold. Gives the switch, and what lets the service answer it.
 */
async function switchWithAStaleList(answerSwitch: (id: string) => unknown) {
  selectWorkspace("personal");
  const service = serviceWithATeam(answerSwitch);
  renderInFrame(<Selection />);
  await screen.findByText("selected personal", {}, { timeout: 20_000 });

  const switched = switchWorkspace("team");
  // The service has not taken the switch yet, so this list still names the personal space.
  await act(() => queryClient.refetchQueries({ queryKey: serviceKeys.teamWorkspaces }));
  expect(selectedWorkspaceId()).toBe("team");
  service.letGo();
  await switched;
}

test("a list fetched while a switch is under way does not undo it, and the service's answer ends it", async () => {
  await switchWithAStaleList((workspaceId) => ({ workspaceId }));
  expect(selectedWorkspaceId()).toBe("team");
});

test("a switch that the service refuses comes back to the service's choice", async () => {
  await switchWithAStaleList(() => Reply.refusal(403, "forbidden", "无权切换"));
  await screen.findByText("selected personal");
});
