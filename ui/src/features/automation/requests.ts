// The window's side of the desktop CLI: it claims each request that the back end hands over,
// runs it as the user would, one at a time, and completes it.

import {
  CodexConfigApi,
  contextWindowApi,
  type ModelDefaultsChange,
} from "@/features/codex/commands";
import { networkProxyApi } from "@/features/network/commands";
import { customRelayApi } from "@/features/relays/commands";
import { defaultModelsStore } from "@/features/relays/defaultModels";
import { BUILT_IN } from "@/features/relays/relay";
import {
  hasRelayConsent,
  readActiveRelay,
  readRelayMode,
  readRelaySource,
} from "@/features/relays/settings";
import { switchModelSource } from "@/features/service/modelSource";
import { service } from "@/features/service/service";
import { isAdjusting } from "@/features/service/serviceSwitch";
import { appWindow, listen } from "@/frame/bridge";
import { navigate, navigation, type ViewId } from "@/frame/navigation";
import { errorMessage } from "@/frame/service";
import { type DesktopCliRequest, desktopCliApi } from "./commands";

/** The pages that "desktop.open" may show. */
const PAGES = [
  "overview",
  "usage",
  "connection",
  "settings",
  "tessary",
  "customrelay",
  "workbuddy",
  "contextwindow",
  "codexconfig",
  "skills",
  "automation",
  "lab",
] as const;

class Refusal extends Error {}

/** Asks the user before the CLI may stop the service. */
export type ConfirmStop = () => Promise<boolean>;

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function refuseWhileAdjusting(): void {
  if (isAdjusting(service.state)) throw new Refusal("服务正在调整，请稍后重试。");
}

const menuModels = async () => (await defaultModelsStore.load()) ?? [];

async function settingsSet(id: string, params: unknown): Promise<unknown> {
  const { key, value } = isObject(params) ? params : {};
  refuseWhileAdjusting();
  if (key === "networkProxy") {
    if (value !== "direct" && value !== "system") {
      throw new Refusal("网络代理设置必须为 direct 或 system。");
    }
    return networkProxyApi.set(value, id);
  }
  if (key !== "codexDefaults" && key !== "contextWindow") throw new Refusal("不支持该设置项。");
  if (!isObject(value)) throw new Refusal("请提供有效的设置对象。");
  if (key === "codexDefaults") {
    await CodexConfigApi.setModelDefaults(value as unknown as ModelDefaultsChange, id);
    return { saved: true };
  }
  await contextWindowApi.save(value as never, await menuModels(), id);
  const applied = await service.reapply();
  if (applied === "failed") {
    throw new Refusal("设置已保存，但尚未应用，请在 Desktop 中重试开启服务。");
  }
  return { saved: true, applied };
}

async function providersList(): Promise<unknown> {
  const { services } = await customRelayApi.read();
  const custom = readRelaySource() === "custom";
  return {
    mode: readRelayMode(),
    activeId: custom ? readActiveRelay().id || BUILT_IN : BUILT_IN,
    providers: [
      { id: BUILT_IN, name: "Pelmora", kind: "built_in" },
      ...services.map(({ id, name, baseUrl, hasApiKey }) => ({
        id,
        name,
        baseUrl,
        hasApiKey,
        kind: "custom",
      })),
    ],
  };
}

async function providersUse(params: unknown): Promise<unknown> {
  const id = isObject(params) ? params.id : undefined;
  if (typeof id !== "string") throw new Refusal("请选择有效的供应商。");
  refuseWhileAdjusting();
  if (id !== BUILT_IN) {
    const relay = (await customRelayApi.read()).services.find((each) => each.id === id);
    if (!relay) throw new Refusal("该供应商不存在，请刷新供应商列表。");
    if (!hasRelayConsent(relay.id, relay.baseUrl)) {
      throw new Refusal("请先在 Desktop 的「Pelmora Switch」中确认使用该供应商。");
    }
    if (readRelayMode() === "inject") {
      throw new Refusal("当前按模型选择供应商，请在 Desktop 的「Pelmora Switch」中调整使用方式。");
    }
    if (!(await switchModelSource(service, "custom", { id, label: relay.name }))) {
      throw new Refusal("供应商未能切换，请查看 Desktop 中的提示。");
    }
  } else if (!(await switchModelSource(service, BUILT_IN))) {
    throw new Refusal("供应商未能切换，请查看 Desktop 中的提示。");
  }
  return { selectedId: id };
}

async function run(request: DesktopCliRequest, confirmStop: ConfirmStop): Promise<unknown> {
  const { id, method, params } = request;
  switch (method) {
    case "desktop.open": {
      const page = isObject(params) ? params.page : undefined;
      const views = navigation.state.getState().views as readonly string[];
      if (typeof page !== "string" || !PAGES.includes(page as never) || !views.includes(page)) {
        throw new Refusal("该页面不可用。");
      }
      if (navigation.state.getState().prompt) {
        throw new Refusal("当前页面正在执行操作，请待操作完成后重试。");
      }
      await appWindow.show();
      navigate(page as ViewId);
      if (navigation.state.getState().place.view !== page) {
        throw new Refusal("页面切换已取消，本次操作未完成。");
      }
      return { page };
    }
    case "desktop.settings.get":
      return {
        networkProxy: (await networkProxyApi.read()).mode,
        contextWindow: await contextWindowApi.read(),
        codex: (await CodexConfigApi.readConfigSnapshot()).digest,
      };
    case "desktop.settings.set":
      return settingsSet(id, params);
    case "desktop.providers.list":
      return providersList();
    case "desktop.providers.use":
      return providersUse(params);
    case "desktop.service.start":
      refuseWhileAdjusting();
      if (service.state.phase !== "active" && !(await service.toggle(true))) {
        throw new Refusal("服务未能开启，请查看 Desktop 中的提示。");
      }
      return { active: true };
    case "desktop.service.stop": {
      refuseWhileAdjusting();
      await appWindow.show();
      if (!(await desktopCliApi.isActive(id))) throw new Refusal("本次请求已结束。");
      if (!(await confirmStop())) throw new Refusal("停止服务操作已取消。");
      if (!(await desktopCliApi.isActive(id))) {
        throw new Refusal("本次请求已结束，请检查 Desktop 状态后再发起操作。");
      }
      if (!(await service.toggle(false))) {
        throw new Refusal("停止服务未完成，请查看 Desktop 中的提示。");
      }
      return { active: false };
    }
    default:
      throw new Refusal("不支持该 Desktop 操作。");
  }
}

/**
 * Serves the desktop CLI until the returned function is called. Requests run one at a time, and a
 * second one meanwhile is refused rather than queued.
 */
export function serveDesktopCliRequests(confirmStop: ConfirmStop): () => void {
  let live = true;
  let runningId: string | null = null;

  async function handle(request: DesktopCliRequest): Promise<void> {
    if (!(await desktopCliApi.claim(request.id))) return;
    const finish = (result: unknown, error: string | null) =>
      desktopCliApi.complete(request.id, request.method, result, error);
    if (!live) return void (await finish(null, "Desktop 会话已结束，本次操作未执行。"));
    if (runningId)
      return void (await finish(null, "Desktop 正在处理另一项 CLI 操作，请稍后重试。"));
    runningId = request.id;
    try {
      await finish(await run(request, confirmStop), null);
    } catch (failure) {
      await finish(null, failure instanceof Refusal ? failure.message : errorMessage(failure));
    } finally {
      runningId = null;
    }
  }

  const stopRequests = listen<DesktopCliRequest>("desktop-cli-request", (request) => {
    void handle(request).catch(() => {});
  });
  void desktopCliApi.controllerReady(true);
  return () => {
    live = false;
    stopRequests();
    void desktopCliApi.controllerReady(false);
  };
}
