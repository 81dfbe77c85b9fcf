import { useEffect } from "react";
import { applyAutoLaunchDefault } from "./autoLaunch";
import { service } from "./service";
import { watchService } from "./watchers";

/** While the shell shows: resumes the service once, and keeps watching it. */
export function ServiceSession() {
  useEffect(() => {
    void service.resume();
    applyAutoLaunchDefault();
    return watchService(service);
  }, []);
  return null;
}
