import { act, render, screen, waitFor } from "@testing-library/react";
import { userEvent } from "@testing-library/user-event";
import { expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import "@/frame/testing/render";
import type { PetPanelItem, PetPanelState } from "./commands";
import { PetTaskPanel } from "./PetTaskPanel";

const item = (index: number, fields: Partial<PetPanelItem> = {}): PetPanelItem => ({
  key: `thread:0000000${index}`,
  title: `任务 ${index}`,
  projectName: index % 2 ? "pelmora" : "",
  threadHash: `0000000${index}`,
  state: "working",
  updatedAtMs: index,
  ...fields,
});

const panel = (items: PetPanelItem[], fields: Partial<PetPanelState> = {}): PetPanelState => ({
  items,
  total: items.length,
  completed: items.filter((row) => row.state === "success").length,
  expanded: true,
  overflowExpanded: false,
  compact: false,
  placement: "above",
  ...fields,
});

test("shows three rows by project, and names the tasks beyond them", async () => {
  const items = Array.from({ length: 10 }, (_, index) => item(index));
  fakeBridge.handle("desktop_pet_task_panel_snapshot", () => panel(items));
  render(<PetTaskPanel />);
  await screen.findByText("另有 7 项任务");
  expect(screen.getAllByRole("heading").map((heading) => heading.textContent)).toEqual([
    "其他任务",
    "pelmora",
  ]);
  expect(screen.getAllByRole("button", { name: /^在 ChatGPT 中打开：/ })).toHaveLength(3);
  expect(screen.getByRole("img", { name: "已完成 0 项，共 10 项" })).toBeTruthy();

  // Each payload of the event replaces the whole state.
  act(() => fakeBridge.emit("morapel://pet-task-panel", panel(items, { overflowExpanded: true })));
  expect(screen.getByText("收起其余任务")).toBeTruthy();
  expect(screen.getAllByRole("button", { name: /^在 ChatGPT 中打开：/ })).toHaveLength(10);

  act(() => fakeBridge.emit("morapel://pet-task-panel", panel(items, { compact: true })));
  expect(screen.queryAllByRole("heading")).toHaveLength(0);
});

test("opening a row hands its key along only when it is done, and marks a failure", async () => {
  const user = userEvent.setup();
  const rows = [item(1, { state: "success" }), item(2), item(3, { threadHash: null })];
  fakeBridge.handle("desktop_pet_task_panel_snapshot", () => panel(rows));
  const opened: unknown[] = [];
  fakeBridge.handle("open_desktop_pet_task", (args) => {
    opened.push(args);
    if (opened.length === 2) throw "无法打开对应的本机会话，请稍后重试。";
  });
  render(<PetTaskPanel />);

  await user.click(await screen.findByRole("button", { name: "在 ChatGPT 中打开：任务 1" }));
  const working = screen.getByRole("button", { name: "在 ChatGPT 中打开：任务 2" });
  await user.click(working);
  expect(opened).toEqual([
    { threadHash: "00000001", taskKey: "thread:00000001" },
    { threadHash: "00000002", taskKey: null },
  ]);
  await waitFor(() =>
    expect(working.getAttribute("title")).toBe("无法打开对应的 ChatGPT 会话，请稍后重试。"),
  );
  // A row without thread cannot be opened.
  expect((screen.getByRole("button", { name: "任务 3" }) as HTMLButtonElement).disabled).toBe(true);

  // The task's row went; when its thread runs again later, no attempt has failed on the new row.
  act(() => fakeBridge.emit("morapel://pet-task-panel", panel([rows[0]!, rows[2]!])));
  act(() => fakeBridge.emit("morapel://pet-task-panel", panel(rows)));
  expect(
    screen.getByRole("button", { name: "在 ChatGPT 中打开：任务 2" }).getAttribute("title"),
  ).toBe("在 ChatGPT 中打开：任务 2");
});

test("the header drags the whole pet, and its toggle asks the back end", async () => {
  const user = userEvent.setup();
  fakeBridge.handle("desktop_pet_task_panel_snapshot", () => panel([item(1)]));
  fakeBridge.handle("set_desktop_pet_dragging", () => ({ visible: true, placement: "above" }));
  fakeBridge.handle("start_desktop_pet_dragging", () => null);
  fakeBridge.handle("set_desktop_pet_task_panel_expanded", () => ({
    visible: true,
    placement: "above",
  }));
  render(<PetTaskPanel />);

  await user.pointer({
    keys: "[MouseLeft>]",
    target: await screen.findByText("任务", { selector: "span" }),
  });
  await waitFor(() =>
    expect(
      fakeBridge.calls.map((call) => call.command).filter((name) => name.includes("dragging")),
    ).toEqual([
      "set_desktop_pet_dragging",
      "start_desktop_pet_dragging",
      "set_desktop_pet_dragging",
    ]),
  );
  expect(fakeBridge.callsOf("set_desktop_pet_dragging")).toEqual([
    { dragging: true, source: "taskPanel" },
    { dragging: false, source: "taskPanel" },
  ]);

  await user.click(screen.getByRole("button", { name: "收起任务面板" }));
  expect(fakeBridge.callsOf("set_desktop_pet_task_panel_expanded")).toEqual([{ expanded: false }]);
  expect(fakeBridge.callsOf("start_desktop_pet_dragging")).toHaveLength(1);
});
