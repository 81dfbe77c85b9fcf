import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { currentView, navigation } from "@/frame/navigation";
import { renderInFrame } from "@/frame/testing/render";
import { type StandbyStatus, standby } from "./standby";
import { TessaryButton, TessaryStatusBadge } from "./TessaryBadges";

const become = (status: StandbyStatus) =>
  act(() => (standby as unknown as { setStatus(next: StandbyStatus): void }).setStatus(status));
const tasks = (activeRunners: number) =>
  act(() => fakeBridge.emit("tessary://runners", { activeRunners }));
const phones = (count: number) => act(() => standby.link.setConnected(count));

beforeEach(() => {
  navigation.reset(["overview", "tessary"]);
  fakeBridge.handle("tessary_link_status", () => ({ connectedCount: 0 }));
  standby.listen();
});

afterEach(async () => {
  await tasks(0);
  await phones(0);
  await become("stopped");
});

test("the sidebar's button tells the standby's state and counts its tasks", async () => {
  renderInFrame(<TessaryButton />);
  const button = () => screen.getByRole("button");
  expect(button().getAttribute("aria-label")).toBe("Tessary");

  await become("starting");
  expect(button().getAttribute("aria-label")).toBe("Tessary 启动中");
  await become("running");
  expect(button().getAttribute("aria-label")).toBe("Tessary 待命中");
  await phones(2);
  expect(button().getAttribute("aria-label")).toBe("2 台手机已连接");

  expect(button().textContent).toBe("");
  await tasks(9);
  expect(button().textContent).toBe("9");
  await tasks(10);
  expect(button().textContent).toBe("9+");

  fireEvent.click(button());
  expect(currentView()).toBe("tessary");
});

test("the status bar shows the standby only while it starts or runs", async () => {
  const { container } = renderInFrame(<TessaryStatusBadge />);
  expect(container.textContent).toBe("");
  await tasks(3); // the count of a standby that is off is not shown
  expect(container.textContent).toBe("");

  await become("starting");
  expect(container.textContent).toBe("Tessary 启动中");
  await become("running");
  expect(container.textContent).toBe("3 个任务执行中");
  await tasks(0);
  expect(container.textContent).toBe("Tessary 待命中");
  await become("error");
  expect(container.textContent).toBe("");
});
