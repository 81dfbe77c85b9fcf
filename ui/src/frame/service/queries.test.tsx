import { screen } from "@testing-library/react";
import { expect, test } from "vitest";
import { selectWorkspace } from "@/frame/session/workspace";
import { renderInFrame } from "@/frame/testing/render";
import { useAccount, useUsageSummary, useWorkspaceSelection } from "./queries";
import { fakeService } from "./testing/fakeService";

function Balance() {
  const { selectedId } = useWorkspaceSelection();
  const balance = useAccount().data?.balance.amountFen;
  const tokens = useUsageSummary("today").data?.totalTokens;
  return `${selectedId} has ${balance} and used ${tokens}`;
}

test("the service's active workspace wins, and each has one overview of its own", async () => {
  selectWorkspace("dissolved");
  fakeService.answer("GET /api/team/workspaces", () => ({
    workspaces: [{ id: "team", name: "星河", role: "member" }],
    activeWorkspaceId: "team",
  }));
  fakeService.answer("GET /api/account/overview", ({ headers }) => ({
    account: { balance: { amountFen: headers["x-workspace-id"] === "team" ? 700 : 0 } },
    usage: { totalTokens: 9, hourly: [], byModel: [] },
  }));

  renderInFrame(<Balance />);

  await screen.findByText("team has 700 and used 9", {}, { timeout: 20_000 });
  expect(fakeService.requestsTo("/api/account/overview")).toHaveLength(2);
});
