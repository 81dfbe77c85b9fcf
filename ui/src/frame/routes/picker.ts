// What the route picker shows and does, in the status bar and in the connection view alike.

import { useState } from "react";
import type { Tone } from "@/controls";
import { reportFailure } from "@/frame/service/reports";
import { RouteError, routeOriginOrNull } from "./address";
import { CUSTOM_ID_PREFIX } from "./catalog";
import type { Measurement } from "./latency";
import { routeMeasurement, type RouteView, useRouteView } from "./measurement";
import { routeState } from "./state";

const FAST_BELOW_MS = 500;
const SLOW_BELOW_MS = 1500;

export const PICKER_TITLE = "Pelmora 线路";
const MEASURING = "测速中…";
const UNAVAILABLE = "不可用";

export interface Latency {
  text: string;
  tone: Tone;
}

function latencyOf(measurement: Measurement | undefined, measuring: boolean): Latency {
  if (measuring) return { text: MEASURING, tone: "neutral" };
  if (!measurement) return { text: "—", tone: "neutral" };
  const ms = measurement.latencyMs;
  if (ms === null) return { text: UNAVAILABLE, tone: "error" };
  const tone = ms < FAST_BELOW_MS ? "success" : ms < SLOW_BELOW_MS ? "warning" : "error";
  return { text: `${ms}ms`, tone };
}

function detailOf(measurement: Measurement | undefined, measuring: boolean): string {
  if (measuring) return MEASURING;
  if (!measurement) return "尚无测速结果";
  if (measurement.latencyMs === null) return "最近一次检测未能连接此线路";
  const source = measurement.source === "heartbeat" ? "最近一次在线心跳响应" : "最近一次检测";
  return `${source}：${measurement.latencyMs}ms`;
}

export function routePickerView(view: RouteView) {
  const { routes, measurements, isFetching, manualId, manualOverridden } = view;
  const chosen = routes.find(({ id }) => id === view.chosenId);
  const pinned = routes.find(({ id }) => id === manualId);
  const measurement = chosen && measurements[chosen.id];
  const latency = latencyOf(measurement, isFetching);
  const label = [PICKER_TITLE, chosen?.name ?? MEASURING, detailOf(measurement, isFetching)];
  if (manualOverridden && pinned) {
    label.push(`您指定的线路「${pinned.name}」暂时无法访问，已临时改用其他线路`);
  }
  const rows = routes.map((route) => ({
    id: route.id,
    name: route.name,
    chosen: route === chosen,
    /** Pinned by the user, but not the one in use. */
    pinnedAside: route === pinned && route !== chosen,
    /** Pinned, and another route stands in because this one cannot be reached. */
    overridden: route === pinned && route !== chosen && manualOverridden,
    removable: route.id.startsWith(CUSTOM_ID_PREFIX),
    latency: latencyOf(measurements[route.id], isFetching),
  }));

  return {
    /** The button in the status bar. */
    status: {
      name: chosen?.name ?? PICKER_TITLE,
      latency: measurement || isFetching ? latency : { ...latency, text: UNAVAILABLE },
      label: label.join(" · "),
      overridden: manualOverridden,
    },
    rows,
    measuring: isFetching,
    /** Offers the way back to the automatic choice. */
    pinned: manualId !== null,
    /** Says that the choice is automatic, where there is one to make. */
    automatic: manualId === null && routes.length > 1,
    pinnedRouteMissing: manualId !== null && !pinned,
    hasDeleteColumn: rows.some((row) => row.removable),
  };
}

/** The text to show for a failed route action. */
export function routeErrorText(error: unknown): string {
  return error instanceof RouteError ? error.message : reportFailure(error, { path: "routes" });
}

/** One picker. Its actions resolve to whether they succeeded, and otherwise set `error`. */
export function useRoutePicker() {
  const view = routePickerView(useRouteView());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  async function perform(action: () => Promise<void>): Promise<boolean> {
    if (busy) return false;
    setBusy(true);
    setError(null);
    try {
      await action();
      return true;
    } catch (failure) {
      setError(routeErrorText(failure));
      return false;
    } finally {
      setBusy(false);
    }
  }

  return {
    ...view,
    busy,
    error,
    clearError: () => setError(null),
    /** Where the user's credentials would go with this address; null while it will not do. */
    originFor: (address: string) => routeOriginOrNull(address, routeState.development),
    pick: (id: string | null) => perform(() => routeMeasurement.pickManualRoute(id)),
    add: (name: string, address: string) =>
      perform(() => routeMeasurement.addCustomRoute(name, address)),
    remove: (id: string) => perform(() => routeMeasurement.removeCustomRoute(id)),
    refresh: () => perform(() => routeMeasurement.refreshRouteCatalog()),
  };
}

export type RoutePickerModel = ReturnType<typeof useRoutePicker>;
