import { useState } from "react";
import { create } from "zustand";
import { storedFlag } from "@/frame/storage";
import type { EnvironmentCheckProps } from "./featureTable";

const passedOnce = storedFlag("pelmora.envReady");
const useInstallRequest = create(() => false);

/** Shows the environment check again, to install the ChatGPT desktop app. */
export const requestAppInstall = () => useInstallRequest.setState(true);

/** What the environment check is given while it is due; null otherwise. */
export function useEnvironmentGate(signedIn: boolean): EnvironmentCheckProps | null {
  // Whoever starts with a session has been through the check, or has chosen to skip it.
  const [envReady, setEnvReady] = useState(() => signedIn || passedOnce.read());
  const [skippedToLogin, setSkippedToLogin] = useState(false);
  const installApp = useInstallRequest();
  if (!installApp && (envReady || skippedToLogin)) return null;

  const leave = () => useInstallRequest.setState(false);
  return {
    installApp,
    onReady() {
      passedOnce.write(true);
      setEnvReady(true);
      leave();
    },
    onSkip: envReady ? leave : undefined,
    onSkipToLogin: envReady
      ? undefined
      : () => {
          setSkippedToLogin(true);
          leave();
        },
  };
}
