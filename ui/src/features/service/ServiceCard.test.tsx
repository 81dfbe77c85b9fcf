import { act, screen } from "@testing-library/react";
import { afterEach, expect, test } from "vitest";
import { transportNotice } from "@/features/codex/transport/noticeStore";
import { WEBSOCKET_NOTICE } from "@/features/codex/transport/testing/notice";
import { renderInFrame } from "@/frame/testing/render";
import { service } from "./service";
import type { ServicePhase } from "./serviceSwitch";
import { ServiceCard } from "./ServiceCard";

afterEach(() => transportNotice.clear());

test("the put-off repair of Codex's connection method is offered only while the service runs", async () => {
  transportNotice.record(WEBSOCKET_NOTICE);
  transportNotice.dismiss();
  service.store.setState({ ...service.state, phase: "active", switchOn: true });
  renderInFrame(<ServiceCard />);
  expect(await screen.findByRole("button", { name: "调整连接方式" })).toBeTruthy();

  // Switched on, but not running: a repair now would be cancelled by the start or come to nothing.
  for (const phase of ["starting", "stopping", "error"] satisfies ServicePhase[]) {
    act(() => service.store.setState({ phase, error: "上游不可用" }));
    expect(screen.queryByRole("button", { name: "调整连接方式" })).toBeNull();
  }
});
