import { act, screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { switchWorkspace } from "@/features/account/switchWorkspace";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { navigation } from "@/frame/navigation";
import { fakeService } from "@/frame/service/testing/fakeService";
import { selectWorkspace, useSelectedWorkspaceId } from "@/frame/session";
import { renderInFrame } from "@/frame/testing/render";
import { keyLimit } from "./api";
import { ApiKeyList, ApiKeysView } from "./ApiKeysView";

let keys: { id: string; name: string; keyHint: string; totalCreditFen: number }[];
beforeEach(() => {
  keys = [];
  fakeService.answer("GET /api/relay/api-keys", () => ({ keys }));
  fakeService.answer("GET /api/team/workspaces", () => ({
    workspaces: [],
    activeWorkspaceId: null,
  }));
});

test("without a limit from the service, oneself has two keys and a team five", () => {
  expect([keyLimit({ keys: [] }, true), keyLimit({ keys: [] }, false)]).toEqual([2, 5]);
  expect(keyLimit({ keys: [], maxActiveKeys: 9 }, true)).toBe(9);
});

test("a new key is shown once, a blank name makes none, and the limit stops creation", async () => {
  fakeService.answer("POST /api/relay/api-keys", ({ body }) => {
    keys.push({
      id: "k1",
      name: (body as { name: string }).name,
      keyHint: "sk-pm-…abcd",
      totalCreditFen: 0,
    });
    return { key: "sk-pm-secret-abcd" };
  });
  const { user } = renderInFrame(<ApiKeyList workspaceId="personal" enabled />);
  const name = await screen.findByRole("textbox", { name: "给这把密钥起个名(如:数据同步脚本)" });
  await waitFor(() => expect((name as HTMLInputElement).disabled).toBe(false));
  await user.type(name, "   ");
  expect((screen.getByRole("button", { name: "生成" }) as HTMLButtonElement).disabled).toBe(true);

  await user.type(name, " 脚本 {Enter}");
  await screen.findByText("sk-pm-secret-abcd");
  expect(
    fakeService.requestsTo("/api/relay/api-keys").find(({ method }) => method === "POST")?.body,
  ).toEqual({ name: "脚本" });
  await user.click(screen.getByRole("button", { name: "我已保存,关闭" }));
  expect(screen.queryByText("sk-pm-secret-abcd")).toBeNull();
  expect(await screen.findByText("脚本")).toBeTruthy();

  keys.push({ id: "k2", name: "二号", keyHint: "sk-pm-…efgh", totalCreditFen: 100 });
  fakeService.answer("GET /api/relay/api-keys", () => ({ keys }));
  await user.type(name, "三号{Enter}");
  await screen.findByText("当前空间已达到 2 把上限，删除不再使用的 Key 后可继续生成。");
});

test("the page shows the address of a relay configuration that holds no more than that", async () => {
  // Starting the gateway needs the whole configuration; this page reads its address alone.
  fakeService.answer("GET /api/relay/config", () => ({ apiKeyBaseUrl: "https://keys.example/v1" }));
  renderInFrame(<ApiKeysView workspaceId="personal" />);
  expect(await screen.findByText("https://keys.example/v1")).toBeTruthy();
});

test.each([
  ["no list", {}],
  ["a list of null", { keys: null }],
  ["a key of null", { keys: [null] }],
])("a key answer with %s reads as a failed read, and the window stays", async (_, answer) => {
  const crashes = vi.spyOn(console, "error").mockImplementation(() => {});
  fakeService.answer("GET /api/relay/api-keys", () => answer);
  renderInFrame(
    <ErrorBoundary>
      <ApiKeyList workspaceId="personal" enabled />
    </ErrorBoundary>,
  );
  expect(await screen.findByRole("button", { name: "重试" })).toBeTruthy();
  expect(screen.queryByText("界面出错了")).toBeNull();
  crashes.mockRestore();
});

test.each([
  ["no key", {}],
  ["an empty key", { key: "" }],
  ["a key that is not text", { key: 42 }],
])("a creation answered with %s is a failure under the row, not a key shown", async (_, answer) => {
  fakeService.answer("POST /api/relay/api-keys", () => answer);
  const { user } = renderInFrame(<ApiKeyList workspaceId="personal" enabled />);
  const name = await screen.findByRole("textbox", { name: "给这把密钥起个名(如:数据同步脚本)" });
  await waitFor(() => expect((name as HTMLInputElement).disabled).toBe(false));
  await user.type(name, "脚本{Enter}");
  expect((await screen.findByRole("alert")).textContent).toBe("出了点问题,请稍后再试");
  expect((name as HTMLInputElement).value).toBe("脚本");
  expect(screen.queryByRole("button", { name: "我已保存,关闭" })).toBeNull();
});

test("a switch of space while a new key is shown goes to the overview without offering to keep the key", async () => {
  // The key box belongs to the space it was made in: the switch drops it, so the way out of the
  // page must not ask the user whether to stay for it.
  selectWorkspace("personal");
  fakeService.answer("GET /api/team/workspaces", () => ({
    workspaces: [{ id: "team", name: "星河", role: "owner" }],
    activeWorkspaceId: null,
  }));
  fakeService.answer("POST /api/workspace/active", () => ({ workspaceId: "team" }));
  fakeService.answer("POST /api/relay/api-keys", () => ({ key: "sk-pm-secret-abcd" }));
  navigation.reset(["overview", "apikeys"]);
  navigation.navigate({ view: "apikeys" });
  function Page() {
    return <ApiKeysView workspaceId={useSelectedWorkspaceId()} />;
  }
  const { user } = renderInFrame(<Page />);
  const name = await screen.findByRole("textbox", { name: "给这把密钥起个名(如:数据同步脚本)" });
  await waitFor(() => expect((name as HTMLInputElement).disabled).toBe(false));
  await user.type(name, "脚本{Enter}");
  await screen.findByText("sk-pm-secret-abcd");

  await act(() => switchWorkspace("team"));
  expect(screen.queryByText("sk-pm-secret-abcd")).toBeNull();
  expect(navigation.state.getState()).toMatchObject({ place: { view: "overview" }, prompt: null });
});
