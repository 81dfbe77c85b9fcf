import { act, screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { ModalDialog } from "@/controls";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { openDialog } from "@/frame/dialogs";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { navigate, scrollViewToTop, useFeatureDraft } from "@/frame/navigation";
import { fakeService } from "@/frame/service/testing/fakeService";
import { AuthProvider, expireSession } from "@/frame/session";
import { login } from "@/frame/session/auth";
import { renderInFrame } from "@/frame/testing/render";
import {
  type EnvironmentCheckProps,
  type FeatureTable,
  requestAppInstall,
  SettingsMenuItem,
} from ".";
import { AppRoot } from "./AppRoot";

function Check({ onReady, onSkip, onSkipToLogin }: EnvironmentCheckProps) {
  return (
    <>
      <button onClick={onReady}>ready</button>
      {onSkip && <button onClick={onSkip}>back</button>}
      {onSkipToLogin && <button onClick={onSkipToLogin}>skip</button>}
    </>
  );
}

function Editor() {
  useFeatureDraft(true);
  return "the editor";
}

const features: FeatureTable = {
  environmentCheck: Check,
  signIn: "the sign-in",
  views: { overview: () => "the overview", settings: Editor, connection: () => "the connection" },
  sidebar: { accountMenu: <SettingsMenuItem /> },
  statusBar: { end: <span>a badge</span> },
};

const signIn = () => act(() => login({ token: "t", user: { id: "u", phone: "13800138000" } }));
const press = (name: string | RegExp) => screen.findByRole("button", { name });
const renderRoot = () =>
  renderInFrame(
    <AuthProvider>
      <AppRoot features={features} />
    </AuthProvider>,
  );

beforeEach(() => {
  expireSession();
  fakeBridge.handle("plugin:window|set_size", () => null);
  fakeBridge.handle("plugin:window|center", () => null);
});

test("a first start leads through the check and the sign-in, and then grows the window", async () => {
  vi.spyOn(window.screen, "availWidth", "get").mockReturnValue(1000);
  const { user } = renderRoot();
  await user.click(await press("ready"));
  screen.getByText("the sign-in");
  expect(screen.queryByText("a badge")).toBeNull();
  expect(localStorage.getItem("pelmora.envReady")).toBe("1");

  await signIn();
  screen.getByText("the overview");
  screen.getByText("a badge");
  expect(screen.queryByText("用量")).toBeNull();
  expect(fakeBridge.callsOf("plugin:window|set_size")).toEqual([
    { width: 760, height: 720 },
    { width: 968, height: 780 },
  ]);
});

test.each([
  ["started with a session", "back"],
  ["skipped the check", "skip"],
])("somebody who %s can leave the installer screen again", async (_name, wayOut) => {
  if (wayOut === "back") await signIn();
  const { user } = renderRoot();
  if (wayOut === "skip") {
    await user.click(await press("skip"));
    await signIn();
  }
  await screen.findByText("the overview");

  act(requestAppInstall);
  await user.click(await press(wayOut));
  screen.getByText("the overview");
  expect(localStorage.getItem("pelmora.envReady")).toBeNull();
});

test("leaving unsaved edits takes a confirmation", async () => {
  await signIn();
  const { user } = renderRoot();
  await user.click(await press(/13800138000/));
  await user.click(screen.getByRole("menuitem", { name: "设置" }));

  await user.click(await press("总览"));
  await user.click(await press("继续编辑"));
  screen.getByText("the editor");
  await user.click(await press("总览"));
  await user.click(await press("放弃修改并离开"));
  screen.getByText("the overview");
});

test("each view keeps its scroll offset until a clicked notification asks for the top", async () => {
  await signIn();
  renderRoot();
  await screen.findByText("the overview");
  const area = screen.getByRole("main");
  area.scrollTop = 300;
  area.dispatchEvent(new Event("scroll"));

  act(() => navigate("connection"));
  await screen.findByText("the connection");
  expect(area.scrollTop).toBe(0);
  act(() => navigate("overview"));
  await screen.findByText("the overview");
  expect(area.scrollTop).toBe(300);

  act(() => {
    navigate("connection");
    navigate("overview");
    scrollViewToTop();
  });
  expect(area.scrollTop).toBe(0);
  act(() => navigate("connection"));
  act(() => navigate("overview"));
  expect(area.scrollTop).toBe(0);
});

test("the window's dialogs open once, and end with the session", async () => {
  const Dialog = (props: { title: string; onClose(): void }) => <ModalDialog {...props} />;
  await signIn();
  renderRoot();
  await screen.findByText("the overview");
  act(() => ["first", "second"].forEach((title) => openDialog(Dialog, { title })));
  expect(screen.queryByText("first")).toBeNull();
  screen.getByRole("dialog", { name: "second" });

  act(() => expireSession());
  screen.getByText("the sign-in");
  expect(screen.queryByRole("dialog")).toBeNull();
});

test("an error in rendering is reported and offers a reload", async () => {
  const silence = (event: Event) => event.preventDefault();
  window.addEventListener("error", silence);
  vi.spyOn(console, "error").mockImplementation(() => {});
  function Broken(): never {
    throw new Error("broken view");
  }
  renderInFrame(
    <ErrorBoundary>
      <Broken />
    </ErrorBoundary>,
  );
  await press("重新加载");
  await waitFor(() =>
    expect(fakeService.reports).toContainEqual(
      expect.objectContaining({ kind: "render", detail: expect.stringContaining("at Broken") }),
    ),
  );
});
