import { expect, test, vi } from "vitest";
import { defaultModelsStore } from "@/features/relays/defaultModels";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { operationGuard } from "@/frame/operations";
import { fakeService } from "@/frame/service/testing/fakeService";
import { service } from "./service";
import { CATALOG_BACK_OFF_MS, watchService } from "./watchers";

test("a failed catalog refresh is tried again after its pause, also when the clock was put back", async () => {
  operationGuard.open();
  service.store.setState({ ...service.state, phase: "active", switchOn: true });
  fakeBridge.handle("codex_model_catalog_refresh_status", () => {
    throw "无法读取模型目录";
  });
  // A refresh that goes ahead asks for the default models before anything else.
  const attempts = vi.spyOn(defaultModelsStore, "load");
  const due = () => fakeBridge.emit("codex-catalog-refresh-due");
  vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ["Date", "performance"] });
  const stop = watchService(service);
  try {
    // The refresh at activation fails, and the next one waits.
    expect(attempts).toHaveBeenCalled();
    await expect
      .poll(() => fakeService.reports.map(({ message }) => message))
      .toContain("自动刷新 Codex 模型目录失败");
    attempts.mockClear();
    due();
    expect(attempts).not.toHaveBeenCalled();
    // The trigger that was turned away lets the next one in once its promise has settled.
    await new Promise((settled) => setTimeout(settled));

    // The system clock is put an hour back, as a time synchronisation may do.
    vi.setSystemTime(Date.now() - 3_600_000);
    vi.advanceTimersByTime(CATALOG_BACK_OFF_MS);
    due();
    expect(attempts).toHaveBeenCalled();
  } finally {
    stop();
    vi.useRealTimers();
  }
});
