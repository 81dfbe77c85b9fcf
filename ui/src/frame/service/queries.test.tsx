import { screen } from "@testing-library/react";
import { expect, test, vi } from "vitest";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { queryClient } from "@/frame/queryClient";
import { selectWorkspace } from "@/frame/session/workspace";
import { renderInFrame } from "@/frame/testing/render";
import { serviceKeys, useAccount, useUsageSummary, useWorkspaceSelection } from "./queries";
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

test.each([
  ["no list", {}],
  ["a list of null", { workspaces: null }],
  ["a team of null", { workspaces: [null], activeWorkspaceId: null }],
])("a team answer with %s fails as an answer, and the window stays", async (_, answer) => {
  const crashes = vi.spyOn(console, "error").mockImplementation(() => {});
  selectWorkspace("team");
  fakeService.answer("GET /api/team/workspaces", () => answer);
  fakeService.answer("GET /api/account/overview", () => ({ account: null }));

  renderInFrame(
    <ErrorBoundary>
      <Balance />
    </ErrorBoundary>,
  );

  const teams = () => queryClient.getQueryState(serviceKeys.teamWorkspaces);
  await expect.poll(() => teams()?.error).toMatchObject({ code: "parse_error" });
  expect(screen.getByText(/^team has/)).toBeTruthy();
  expect(screen.queryByText("界面出错了")).toBeNull();
  crashes.mockRestore();
});
