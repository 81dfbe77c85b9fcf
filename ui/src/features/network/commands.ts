import { useQuery } from "@tanstack/react-query";
import { invoke, listen } from "@/frame/bridge";
import { queryClient } from "@/frame/queryClient";
import { routeMeasurement } from "@/frame/routes";
import { errorMessage, reportClientError } from "@/frame/service";

/** How the application's own traffic leaves the machine. */
export type ProxyMode = "direct" | "system";

export interface ProxyPreference {
  mode: ProxyMode;
}

export interface SystemProxyInfo {
  probed: boolean;
  pac: boolean;
  fixed: boolean;
  ours: boolean;
  pacUrl: string | null;
}

export const usesPac = (info: SystemProxyInfo) => info.probed && info.pac;

const PREFERENCE_KEY = ["network-proxy-preference"];

/** A read that is still on its way is older than this. */
async function notePreference(preference: ProxyPreference): Promise<void> {
  await queryClient.cancelQueries({ queryKey: PREFERENCE_KEY });
  queryClient.setQueryData(PREFERENCE_KEY, preference);
}

function reportFailedMeasurement(error: unknown): void {
  const message = "系统代理切换后线路测速失败";
  reportClientError({ kind: "network", message, detail: errorMessage(error) });
}

export const networkProxyApi = {
  read: () => invoke<ProxyPreference>("network_proxy_preference"),
  async set(mode: ProxyMode, cliRequestId?: string): Promise<ProxyPreference> {
    const stored = await invoke<ProxyPreference>("set_network_proxy_mode", { mode, cliRequestId });
    routeMeasurement.remeasureRoutes().catch(reportFailedMeasurement);
    await notePreference(stored);
    return stored;
  },
  systemInfo: () => invoke<SystemProxyInfo>("system_proxy_info"),
};

export const useProxyPreference = () =>
  useQuery({ queryKey: PREFERENCE_KEY, queryFn: networkProxyApi.read });

/** Takes in changes that are made elsewhere, until the returned function is called. */
export const followProxyPreference = () =>
  listen<ProxyPreference>("network-proxy-changed", notePreference);
