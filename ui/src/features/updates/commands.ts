import { invoke, listen } from "@/frame/bridge";
import { routeState } from "@/frame/routes";

/** A release that the feed offers, or that waits downloaded; `size` is 0 before the download. */
export interface UpdateSummary {
  version: string;
  body: string | null;
  size: number;
}

export interface InstallResult {
  installed: boolean;
  superseded: boolean;
  availableVersion: string | null;
}

export interface DownloadProgress {
  version: string;
  downloaded: number;
  total: number | null;
  percent: number;
}

/** Every update command goes over the active route, so each waits until there is one. */
async function call<T>(command: string, args: object): Promise<T> {
  await routeState.ensureReady();
  return invoke<T>(command, args);
}

export interface InstallLocation {
  ok: boolean;
  reason: string | null;
}

export const updatesApi = {
  installLocation: () => invoke<InstallLocation>("check_install_location"),
  check: (authToken: string | null) =>
    call<UpdateSummary | null>("check_cached_update", { authToken }),
  prepare: (authToken: string | null) =>
    call<UpdateSummary | null>("prepare_cached_update", { authToken }),
  install: (authToken: string | null, expectedVersion: string) =>
    call<InstallResult>("install_cached_update", { authToken, expectedVersion }),
  onProgress: (handler: (progress: DownloadProgress) => void) =>
    listen<DownloadProgress>("desktop-update-download-progress", handler),
};
