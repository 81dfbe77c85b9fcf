import { screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { setSession } from "@/frame/session/current";
import { serviceApi } from "@/frame/service";
import { renderInFrame } from "@/frame/testing/render";
import { defaultModelsStore, FRESH_MS } from "./defaultModels";
import type { RelayInjection } from "./injection";
import { RelayModelEditor } from "./RelayModelEditor";

const EMPTY: RelayInjection = { enabled: false, customModels: [], modelReasoning: {} };
let value: RelayInjection = EMPTY;
const onKeyError = vi.fn();

function Editor({
  baseUrl = "",
  apiKey = "sk-1",
  initial = EMPTY,
  serviceActive = false,
}: {
  baseUrl?: string;
  apiKey?: string;
  initial?: RelayInjection;
  serviceActive?: boolean;
}) {
  const [current, setCurrent] = useState(initial);
  const [url, setUrl] = useState(baseUrl);
  value = current;
  return (
    <>
      <input aria-label="API 地址" value={url} onChange={(event) => setUrl(event.target.value)} />
      <RelayModelEditor
        baseUrl={url}
        apiKey={apiKey}
        keyLoading={false}
        account={false}
        value={current}
        onChange={setCurrent}
        onKeyError={onKeyError}
        serviceActive={serviceActive}
      />
    </>
  );
}

const answer = (models: string[]) => ({ ok: true, models, message: "", defaultModel: "" });

beforeEach(async () => {
  await setSession({ token: "t", user: { id: "user-1", phone: "13800000000" } });
  onKeyError.mockClear();
});

test("typing an address fetches once, after the last change", async () => {
  fakeBridge.handle("list_custom_relay_models", () => answer(["m-1", "m-2"]));
  const { user } = renderInFrame(<Editor />);
  await user.type(screen.getByLabelText("API 地址"), "https://r.example/v1");
  await screen.findByText("已获取 2 个模型");
  expect(fakeBridge.callsOf("list_custom_relay_models")).toEqual([
    { ownerUserId: "user-1", draft: { baseUrl: "https://r.example/v1", apiKey: "sk-1" } },
  ]);
});

test("a refused key is named under the key and passed to the dialog", async () => {
  fakeBridge.handle("list_custom_relay_models", () => ({
    ...answer([]),
    ok: false,
    statusCode: 401,
    message: "Incorrect API key provided",
  }));
  renderInFrame(<Editor baseUrl="https://r.example/v1" />);
  await screen.findByText("未能获取模型列表，请检查上方 API Key。");
  expect(onKeyError).toHaveBeenLastCalledWith("Incorrect API key provided");
});

test("a long list is folded, searched and paged, and a model is added once", async () => {
  const models = Array.from({ length: 41 }, (_, i) => `model-${String(i).padStart(2, "0")}`);
  fakeBridge.handle("list_custom_relay_models", () => answer(models));
  const { user } = renderInFrame(<Editor baseUrl="https://r.example/v1" />);
  await user.click(await screen.findByRole("button", { name: "供应商全部模型 · 41 个" }));
  screen.getByText("1 / 2");
  await user.click(screen.getByRole("button", { name: "下一页" }));
  await user.click(screen.getByRole("button", { name: "添加模型 model-40" }));
  expect(value.customModels).toEqual(["model-40"]);
  expect(screen.getByRole("button", { name: "添加模型 model-40" })).toHaveProperty(
    "disabled",
    true,
  );

  await user.type(screen.getByRole("textbox", { name: "搜索全部模型" }), "model-0");
  screen.getByText("搜索结果 · 10 个");
  expect(screen.queryByText("1 / 2")).toBeNull();

  await user.type(screen.getByRole("textbox", { name: "手动输入模型名称" }), "model-40{Enter}");
  screen.getByText("此模型已在右侧，无需重复添加。");
  expect(value.customModels).toEqual(["model-40"]);
});

test("a model's own levels keep their order, keep one, and move the default off a removed one", async () => {
  fakeBridge.handle("list_custom_relay_models", () => answer(["deepseek-v4-pro"]));
  const { user } = renderInFrame(<Editor baseUrl="https://r.example/v1" />);
  await user.click(await screen.findByRole("button", { name: "添加模型 deepseek-v4-pro" }));
  await user.click(screen.getByRole("button", { name: "deepseek-v4-pro 模型设置" }));
  screen.getByText("已根据该供应商的模型说明适配。");
  screen.getByRole("button", { name: "查看适配依据" });

  await user.click(screen.getByRole("checkbox", { name: "自定义支持的档位" }));
  expect(value.modelReasoning["deepseek-v4-pro"]).toEqual({
    levels: ["low", "high", "max"],
    default: "high",
  });
  screen.getByText("使用此供应商下该模型的独立设置。");
  const level = (name: string) => screen.getByRole("checkbox", { name });
  await user.click(level("high"));
  await user.click(level("none"));
  expect(value.modelReasoning["deepseek-v4-pro"]).toEqual({
    levels: ["none", "low", "max"],
    default: "low",
  });
  await user.click(level("none"));
  await user.click(level("low"));
  expect(level("max")).toHaveProperty("disabled", true);
  expect(value.modelReasoning["deepseek-v4-pro"]).toEqual({ levels: ["max"], default: "max" });

  await user.click(screen.getByRole("checkbox", { name: "自定义支持的档位" }));
  expect(value.modelReasoning).toEqual({});
  screen.getByText("已根据该供应商的模型说明适配。");
});

test("the default group says when the service's list could not be renewed or written", async () => {
  fakeBridge.handle("list_custom_relay_models", () => answer([]));
  const models = vi.spyOn(serviceApi, "relayModels");
  models.mockResolvedValueOnce({ models: [{ id: "gpt-5.2" }] } as never);
  await defaultModelsStore.load(true);
  models.mockRejectedValueOnce(new Error("offline"));
  await defaultModelsStore.load(true);
  const withGroup = { ...EMPTY, enabled: true };
  const { unmount } = renderInFrame(<Editor initial={withGroup} />);
  screen.getByText("模型列表更新失败，已保留上次获取的内容。");
  expect(screen.getAllByText("gpt-5.2").length).toBeGreaterThan(0);
  unmount();

  models.mockResolvedValueOnce({ models: [{ id: "gpt-5.2" }] } as never);
  await defaultModelsStore.load(true);
  defaultModelsStore.setSyncFailed(true);
  renderInFrame(<Editor initial={withGroup} serviceActive />);
  screen.getByText("模型菜单同步失败，请重试。");
  expect(screen.queryByText("模型列表更新失败，已保留上次获取的内容。")).toBeNull();
  defaultModelsStore.setSyncFailed(false);
  models.mockRestore();
});

test("the service's list is asked for again a minute on, also after the clock is put back", async () => {
  const models = vi.spyOn(serviceApi, "relayModels");
  models.mockResolvedValue({ models: [{ id: "gpt-5.2" }] } as never);
  vi.useFakeTimers({ toFake: ["Date", "performance"] });
  try {
    await defaultModelsStore.load(true);
    await defaultModelsStore.load();
    expect(models).toHaveBeenCalledTimes(1);

    // The system clock is put an hour back, as a time synchronisation may do.
    vi.setSystemTime(Date.now() - 3_600_000);
    vi.advanceTimersByTime(FRESH_MS);
    await defaultModelsStore.load();
    expect(models).toHaveBeenCalledTimes(2);
  } finally {
    vi.useRealTimers();
    models.mockRestore();
  }
});
