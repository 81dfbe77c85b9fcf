// The desktop program's release feed and the policy of which versions may still be used.

import { arch, platform } from "node:os";
import { requireClient } from "../access";
import type { Endpoints } from "../http";
import type { ServiceState } from "../state";

/** The feed's path names the platform as the desktop program does. */
const TARGET = platform() === "win32" ? "windows" : platform();
const ARCH = arch() === "arm64" ? "aarch64" : "x86_64";

export function updateEndpoints(state: ServiceState): Endpoints {
  return {
    [`GET /api/update/${TARGET}/${ARCH}/*`](request, response) {
      requireClient(request);
      if (!state.release) return void response.writeHead(204).end();
      return state.release;
    },

    "GET /api/app/policy": () => ({ minSupportedVersion: state.minSupportedVersion }),
  };
}
