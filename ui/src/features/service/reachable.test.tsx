import { act, screen } from "@testing-library/react";
import { beforeEach, expect, test } from "vitest";
import { GatewayBadge } from "@/features/status/GatewayBadge";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { routeMeasurement } from "@/frame/routes";
import { renderInFrame } from "@/frame/testing/render";
import { service } from "./service";
import { ServiceCard } from "./ServiceCard";

const routeFails = (isError: boolean) =>
  act(() => routeMeasurement.view.setState({ ...routeMeasurement.view.getState(), isError }));

beforeEach(() => {
  fakeBridge.handle("codex_proxy_status", () => ({
    running: true,
    upstreamConfigured: true,
    requestsActive: 0,
  }));
  service.store.setState({ ...service.state, phase: "active", switchOn: true });
});

test("the service card and the gateway badge follow a failed route at once, and back", async () => {
  renderInFrame(
    <>
      <ServiceCard />
      <GatewayBadge />
    </>,
  );
  await screen.findByText("运行中");
  expect(screen.getByText("运行中 · 运行详情")).toBeTruthy();

  await routeFails(true);
  expect(screen.getByText("无法连接服务 · 运行详情")).toBeTruthy();
  expect(screen.getByText("无法连接服务")).toBeTruthy();
  expect(screen.queryByText(/运行中/)).toBeNull();

  await routeFails(false);
  expect(screen.getByText("运行中 · 运行详情")).toBeTruthy();
  expect(screen.getByText("运行中")).toBeTruthy();
});
