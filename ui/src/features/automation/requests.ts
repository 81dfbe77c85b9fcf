// The window's side of the desktop CLI: it claims each request that the back end hands over,
// runs it as the user would, one at a time, and completes it.

import {
  CodexConfigApi,
  contextWindowApi,
  type ModelDefaultsChange,
} from "@/features/codex/commands";
import { markRestartNeeded } from "@/features/codex/restartNotice";
import { refreshContextWindowSummary } from "@/features/more/contextWindowSummary";
import { networkProxyApi } from "@/features/network/commands";
import { customRelayApi } from "@/features/relays/commands";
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
import { StopServiceDialog } from "@/features/service/StopServiceDialog";
import { appWindow, listen } from "@/frame/bridge";
import { closeDialog, isDialogOpen, openDialog } from "@/frame/dialogs";
import { navigation, type ViewId } from "@/frame/navigation";
import { operationGuard, type OperationToken } from "@/frame/operations";
import { reportFailure, reportUnexpected, serviceApi } from "@/frame/service";
import { type DesktopCliRequest, desktopCliApi, type OperationLog } from "./commands";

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

const ADJUSTING = "服务正在调整，请稍后重试。";
const BUSY = "Desktop 正在处理另一项 CLI 操作，请稍后重试。";
const SESSION_ENDED = "Desktop 会话已结束，本次操作未执行。";
const STATE_CHANGED = "Desktop 状态已变化，本次操作未继续，请刷新状态后重试。";

/** One request in progress: the back end ends it by logging it "unknown" or "cancelled". */
export class CliRequestToken {
  readonly #controller = new AbortController();
  get signal(): AbortSignal {
    return this.#controller.signal;
  }
  isCurrent = () => !this.#controller.signal.aborted;
  check(): void {
    if (!this.isCurrent()) throw "本次请求已结束，未继续执行操作。请检查 Desktop 当前状态。";
  }
  cancel(): void {
    this.#controller.abort();
  }
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null;

const endsRequest = ({ status }: OperationLog) => status === "unknown" || status === "cancelled";

function refuseWhileAdjusting(): void {
  if (isAdjusting(service.state)) throw ADJUSTING;
}

type StopOutcome = "completed" | "failed" | "cancelled" | "expired";

/** The stop that a request of the CLI waits for the user to confirm. */
let pendingStop: {
  id: string;
  token: CliRequestToken;
  resolve(outcome: StopOutcome): void;
} | null = null;

function settleStop(outcome: StopOutcome): void {
  const pending = pendingStop;
  pendingStop = null;
  pending?.resolve(outcome);
}

async function confirmStop(): Promise<void> {
  const pending = pendingStop;
  pendingStop = null;
  if (!pending) return void service.toggle(false);
  const { id, token, resolve } = pending;
  try {
    if (!(await desktopCliApi.isActive(id)) || !token.isCurrent()) return resolve("expired");
    resolve((await service.toggle(false, token.isCurrent)) ? "completed" : "failed");
  } catch {
    resolve("failed");
  }
}

function askToStop(id: string, token: CliRequestToken): Promise<StopOutcome> {
  return new Promise((resolve) => {
    pendingStop = { id, token, resolve };
    openDialog(StopServiceDialog, {
      thirdPartySwitcher: service.state.applied?.thirdPartySwitcher,
      onConfirm: () => void confirmStop(),
      onDismiss: () => settleStop("cancelled"),
    });
  });
}

/** Shows the main window and gives it the focus, for what the user is to see or answer. */
async function bringForward(): Promise<void> {
  await appWindow.show();
  await appWindow.focus();
}

/** What a method may do: the request's token, and the service as it stood when it came. */
interface Context {
  id: string;
  token: CliRequestToken;
  handle: OperationToken;
  /** Throws when the request ended or the service moved on since it came. */
  guard(): void;
}

async function settingsSet(
  { id, token, handle, guard }: Context,
  params: unknown,
): Promise<unknown> {
  const { key, value } = isObject(params) ? (params as { key?: unknown; value?: unknown }) : {};
  refuseWhileAdjusting();
  if (key === "networkProxy") {
    if (value !== "direct" && value !== "system") throw "网络代理设置必须为 direct 或 system。";
    return handle.write(() => networkProxyApi.set(value, id));
  }
  if (!isObject(value)) throw "请提供有效的设置对象。";
  if (key === "codexDefaults") {
    await handle.write(() =>
      CodexConfigApi.setModelDefaults(value as unknown as ModelDefaultsChange, id),
    );
    markRestartNeeded();
    return { saved: true };
  }
  if (key !== "contextWindow") throw "不支持该设置项。";
  const models = (await serviceApi.relayModels()).models.map((model) => model.id);
  guard();
  let saved = false;
  try {
    await handle.write(async () => {
      await contextWindowApi.save(value as never, models, id);
      saved = true;
    });
  } catch (error) {
    if (saved) return { saved: true, applied: "cancelled" };
    throw error;
  }
  if (!handle.isCurrent()) return { saved: true, applied: "cancelled" };
  // The restart is a transition of its own, which leaves the handle behind as soon as it begins:
  // only the request's own end may stop it.
  const applied = await service.reapply(handle, token.isCurrent);
  if (applied === "failed") throw "设置已保存，但尚未应用，请在 Desktop 中重试开启服务。";
  await refreshContextWindowSummary();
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

async function providersUse({ token, guard }: Context, params: unknown): Promise<unknown> {
  refuseWhileAdjusting();
  const id = isObject(params) ? params.id : undefined;
  if (typeof id !== "string") throw "请选择有效的供应商。";
  let switched: boolean;
  if (id === BUILT_IN) {
    guard();
    switched = await switchModelSource(service, BUILT_IN, undefined, token.isCurrent);
  } else {
    const relay = (await customRelayApi.read()).services.find((each) => each.id === id);
    guard();
    if (!relay) throw "该供应商不存在，请刷新供应商列表。";
    if (!hasRelayConsent(relay.id, relay.baseUrl)) {
      throw "请先在 Desktop 的「Pelmora Switch」中确认使用该供应商。";
    }
    if (readRelayMode() === "inject") {
      throw "当前按模型选择供应商，请在 Desktop 的「Pelmora Switch」中调整使用方式。";
    }
    switched = await switchModelSource(
      service,
      "custom",
      { id, label: relay.name },
      token.isCurrent,
    );
  }
  if (!switched) throw "供应商未能切换，请查看 Desktop 中的提示。";
  return { selectedId: id };
}

async function openPage({ token }: Context, params: unknown): Promise<unknown> {
  const page = isObject(params) ? params.page : undefined;
  if (typeof page !== "string" || !PAGES.includes(page as never)) throw "该页面不可用。";
  await bringForward();
  token.check();
  switch (await navigation.navigateAndWait({ view: page as ViewId }, token.signal)) {
    case "committed":
      return { page };
    case "blocked":
      throw "当前页面正在执行操作，请待操作完成后重试。";
    default:
      throw "页面切换已取消，本次操作未完成。";
  }
}

async function stopService({ id, token, guard }: Context): Promise<unknown> {
  if (isAdjusting(service.state) || isDialogOpen(StopServiceDialog)) throw ADJUSTING;
  await bringForward();
  guard();
  if (!(await desktopCliApi.isActive(id))) throw "本次请求已结束。";
  guard();
  switch (await askToStop(id, token)) {
    case "completed":
      return { active: false };
    case "cancelled":
      throw "停止服务操作已取消。";
    case "expired":
      throw "本次请求已结束，请检查 Desktop 状态后再发起操作。";
    default:
      throw "停止服务未完成，请查看 Desktop 中的提示。";
  }
}

async function run(request: DesktopCliRequest, token: CliRequestToken): Promise<unknown> {
  const params = request.params ?? {};
  const handle = operationGuard.capture(token.isCurrent);
  const context: Context = {
    id: request.id,
    token,
    handle,
    guard() {
      token.check();
      if (!handle.isCurrent()) throw STATE_CHANGED;
    },
  };
  switch (request.method) {
    case "desktop.service.start":
      refuseWhileAdjusting();
      if (service.state.phase === "active") return { active: true };
      context.guard();
      // As for any caller that needs the service: a start that fails puts the switch back.
      if (!(await service.enable(token.isCurrent))) {
        throw "服务未能开启，请查看 Desktop 中的提示。";
      }
      return { active: true };
    case "desktop.service.stop":
      return stopService(context);
    case "desktop.providers.list":
      return providersList();
    case "desktop.providers.use":
      return providersUse(context, params);
    case "desktop.settings.get": {
      const [networkProxy, contextWindow, snapshot] = await Promise.all([
        networkProxyApi.read(),
        contextWindowApi.read(),
        CodexConfigApi.readConfigSnapshot(),
      ]);
      return { networkProxy, contextWindow, codex: snapshot.digest };
    }
    case "desktop.settings.set":
      return settingsSet(context, params);
    case "desktop.open":
      return openPage(context, params);
    default:
      throw "不支持该 Desktop 操作。";
  }
}

/**
 * Serves the desktop CLI until the returned function is called. Requests run one at a time, and a
 * second one meanwhile is claimed and refused rather than queued.
 */
export function serveDesktopCliRequests(): () => void {
  let disposed = false;
  let busy = false;
  const tokens = new Map<string, CliRequestToken>();

  async function handle(request: DesktopCliRequest): Promise<void> {
    const token = new CliRequestToken();
    tokens.set(request.id, token);
    try {
      if (disposed || !(await desktopCliApi.claim(request.id))) return;
      const finish = (result: unknown, error: string | null) =>
        desktopCliApi.complete(request.id, request.method, result, error);
      if (disposed) return void (await finish(null, SESSION_ENDED));
      let result: unknown = null;
      let error: string | null = null;
      let mine = false;
      try {
        if (busy) throw BUSY;
        busy = mine = true;
        token.check();
        result = (await run(request, token)) ?? null;
      } catch (failure) {
        error = reportFailure(failure, { path: "desktopCli.operation" });
      } finally {
        if (mine) busy = false;
      }
      await finish(result, error);
    } catch (failure) {
      reportUnexpected(failure, { path: "desktopCli.receipt" });
    } finally {
      tokens.delete(request.id);
    }
  }

  const subscriptions: (() => void)[] = [];
  try {
    subscriptions.push(
      listen<OperationLog>("desktop-cli-log", (entry) => {
        if (!endsRequest(entry)) return;
        tokens.get(entry.id)?.cancel();
        if (pendingStop?.id === entry.id) {
          closeDialog(StopServiceDialog);
          settleStop("expired");
        }
      }),
      listen<DesktopCliRequest>("desktop-cli-request", (request) => void handle(request)),
    );
    desktopCliApi
      .controllerReady(true)
      .catch((failure) => reportUnexpected(failure, { path: "desktopCli.listener" }));
  } catch (failure) {
    reportUnexpected(failure, { path: "desktopCli.listener" });
  }

  const stop = () => {
    if (disposed) return;
    disposed = true;
    window.removeEventListener("pagehide", stop);
    for (const unsubscribe of subscriptions.splice(0)) unsubscribe();
    for (const token of tokens.values()) token.cancel();
    settleStop("expired");
    desktopCliApi
      .controllerReady(false)
      .catch((failure) => reportUnexpected(failure, { path: "desktopCli.disconnect" }));
  };
  // A reload or another document takes the page away without unmounting anything: the requests
  // that it holds end then too, rather than at their deadline.
  window.addEventListener("pagehide", stop);
  return stop;
}
