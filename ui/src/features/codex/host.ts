// Which of Codex's front ends is the user's main tool: what they prefer, as far as it is installed.

import { queryOptions, useQuery } from "@tanstack/react-query";
import { create } from "zustand";
import { shallow } from "zustand/shallow";
import { queryClient } from "@/frame/queryClient";
import { storedText } from "@/frame/storage";
import { type CliStatus, CodexAppApi, type CodexHost, CodexHostApi } from "./commands";

export type HostPreference = CodexHost | "auto";

/** A fact that is absent is unknown, and counts neither as installed nor as missing. */
export interface Inventory {
  appInstalled?: boolean;
  cliInstalled?: boolean;
}

export interface HostResolution {
  host: CodexHost;
  preference: HostPreference;
  /** The preferred host is missing, so the other one stands in. */
  steppedAside: boolean;
  /** There is a choice to offer. */
  switchable: boolean;
}

export function resolveHost(preference: HostPreference, inventory: Inventory): HostResolution {
  const installed = { app: inventory.appInstalled, cli: inventory.cliInstalled };
  const wanted = preference === "cli" ? "cli" : "app";
  const other = wanted === "cli" ? "app" : "cli";
  const replaced = installed[wanted] === false && installed[other] === true;
  return {
    host: replaced ? other : wanted,
    preference,
    steppedAside: replaced && preference !== "auto",
    switchable: installed.cli === true || preference !== "auto",
  };
}

const storedPreference = storedText("pelmora.codexHost");

function readPreference(): HostPreference {
  const stored = storedPreference.read();
  return stored === "app" || stored === "cli" ? stored : "auto";
}

let inventory: Inventory = {};

export const useCodexHost = create(() => resolveHost(readPreference(), inventory));
export const useCliStatus = create<CliStatus>(() => ({
  installed: false,
  version: null,
  path: null,
}));

const tellBackEnd = (host: CodexHost) => void CodexHostApi.setHost(host).catch(() => {});

function recompute(preference: HostPreference): void {
  const before = useCodexHost.getState();
  const after = resolveHost(preference, inventory);
  if (shallow(before, after)) return;
  useCodexHost.setState(after);
  if (after.host !== before.host) tellBackEnd(after.host);
}

export function setHostPreference(preference: HostPreference): void {
  storedPreference.write(preference);
  recompute(preference);
}

function mergeInventory(facts: Inventory): void {
  inventory = { ...inventory, ...facts };
  recompute(useCodexHost.getState().preference);
}

// Whoever looks for a host thereby keeps the inventory up to date.

export const codexAppQuery = queryOptions({
  queryKey: ["codex-app"],
  async queryFn() {
    const app = await CodexAppApi.detect();
    mergeInventory({ appInstalled: app.installed });
    return app;
  },
});

export const codexCliQuery = queryOptions({
  queryKey: ["codex-cli"],
  async queryFn() {
    const cli = await CodexHostApi.cliStatus();
    useCliStatus.setState(cli);
    mergeInventory({ cliInstalled: cli.installed });
    return cli;
  },
});

export const useCodexApp = () => useQuery(codexAppQuery);

/** Checks anew for each installation of the app, unless the user works with the CLI. */
export function useCodexAppUpdate() {
  const { installed = null, version = null, build = null } = useCodexApp().data ?? {};
  const cliHost = useCodexHost((resolution) => resolution.host === "cli");
  return useQuery({
    queryKey: ["codex-app-update", installed, version, build],
    queryFn: CodexAppApi.checkUpdate,
    // An app that has not been detected yet may well be there.
    enabled: installed !== false && !cliHost,
    staleTime: 30 * 60_000,
    retry: false,
  });
}

/** Looks for both hosts. What cannot be found out stays as it was known. */
export async function refreshInventory(): Promise<void> {
  await Promise.allSettled([
    queryClient.fetchQuery(codexAppQuery),
    queryClient.fetchQuery(codexCliQuery),
  ]);
}

/** For the main window's start only: another window would reset the back end's host. */
export function startHostSelection(): void {
  tellBackEnd(useCodexHost.getState().host);
  void refreshInventory();
}
