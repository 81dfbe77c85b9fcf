import { screen, waitFor } from "@testing-library/react";
import { beforeEach, expect, test } from "vitest";
import type { ContextWindowConfig } from "@/features/codex/commands";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { fakeService } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { ContextWindowPage } from "./ContextWindowPage";
import { parseWindowInput, windowProblem } from "./contextWindow";

test("reads a typed window with either comma, as a whole number, or not at all", () => {
  const cases: [string, number | null | undefined][] = [
    ["300,000", 300000],
    ["300，000", 300000],
    [" 3e5 ", 300000],
    ["12.5", undefined],
    ["abc", undefined],
    ["  ", null],
  ];
  for (const [text, value] of cases) expect(parseWindowInput(text), text).toBe(value);
  expect(windowProblem("12.5", 300000, 272000, 1000000)).toBe("invalid");
  expect(windowProblem("2000000", 2000000, 272000, 1000000)).toBe("invalid");
  expect(windowProblem("100000", 100000, 272000, 1000000)).toBe("belowFloor");
  expect(windowProblem("", null, 272000, 1000000)).toBeNull();
});

const MODELS = [
  { slug: "m-big", displayName: "Big", defaultWindow: 272000, maxWindow: 1000000, minWindow: 0 },
  { slug: "m-fixed", displayName: "Fixed", defaultWindow: 128000, maxWindow: 128000, minWindow: 0 },
];

let stored: ContextWindowConfig;
let saves: ContextWindowConfig[];

beforeEach(() => {
  stored = { mode: "global", global: null, perModel: {} };
  saves = [];
  fakeService.answer("GET /api/relay/models", () => ({ models: [{ id: "m-big" }] }));
  fakeBridge.handle("read_context_window_setting", () => ({
    ...stored,
    billingThreshold: 272000,
    activeOverrides: [],
  }));
  fakeBridge.handle("read_codex_model_windows", () => ({ models: MODELS, minWindow: 128000 }));
  fakeBridge.handle<{ config: ContextWindowConfig }>(
    "save_context_window_setting",
    ({ config }) => {
      saves.push(config);
      stored = config;
    },
  );
});

test("per model, a value below the default blocks saving, and clearing it drops the entry", async () => {
  const { user } = renderInFrame(<ContextWindowPage apply={async () => "failed"} />);
  await user.click(await screen.findByRole("button", { name: "按模型分别设置" }));
  // Only the model whose window can grow gets an input.
  const big = await screen.findByLabelText("Big");
  expect(screen.queryByLabelText("Fixed")).toBeNull();

  await user.type(big, "100000");
  await screen.findByText(/不能低于默认值 272,000 tokens/);
  const save = screen.getByRole("button", { name: "保存" });
  expect(save).toHaveProperty("disabled", true);

  await user.clear(big);
  await user.type(big, "400，000");
  expect(screen.getByText(/已有模型的上限超过 272,000 tokens/)).toBeTruthy();
  expect(screen.getByText("400,000（超 OpenAI 计价分界）")).toBeTruthy();
  await user.click(save);
  await screen.findByText(/写入当前工具未成功/);
  expect(saves).toEqual([{ mode: "perModel", global: null, perModel: { "m-big": 400000 } }]);

  await user.clear(big);
  await user.click(screen.getByRole("button", { name: "保存" }));
  await waitFor(() => expect(saves[1]).toEqual({ mode: "perModel", global: null, perModel: {} }));
});

test("resetting saves at once, and without a way to apply the service counts as stopped", async () => {
  stored = { mode: "global", global: 500000, perModel: {} };
  const { user } = renderInFrame(<ContextWindowPage />);
  const field = await screen.findByLabelText("上限（tokens）");
  expect(field).toHaveProperty("value", "500000");
  await user.type(field, "x");
  await screen.findByText("请输入支持范围内的整数，或留空使用默认值。");
  expect(screen.getByRole("button", { name: "保存" })).toHaveProperty("disabled", true);

  await user.click(screen.getByRole("button", { name: "全部恢复默认并保存" }));
  await screen.findByText(/下次开启 Pelmora 服务时将自动写入/);
  expect(saves).toEqual([{ mode: "global", global: null, perModel: {} }]);
  expect(field).toHaveProperty("value", "");
});

test("a setting that cannot be read offers to read it again", async () => {
  let fail = true;
  fakeBridge.handle("read_context_window_setting", () => {
    if (fail) throw new Error("no codex");
    return { ...stored, billingThreshold: 272000, activeOverrides: [] };
  });
  const { user } = renderInFrame(<ContextWindowPage />);
  await screen.findByText(/未能读取本机模型信息/);
  fail = false;
  await user.click(screen.getByRole("button", { name: "重试" }));
  await screen.findByLabelText("上限（tokens）");
});
