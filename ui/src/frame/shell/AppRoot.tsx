import { useEffect, useState } from "react";
import { DialogHost } from "@/frame/dialogs";
import { useAuth } from "@/frame/session";
import { AppShell } from "./AppShell";
import { useEnvironmentGate } from "./environmentGate";
import type { FeatureTable } from "./featureTable";
import { StatusBar } from "./StatusBar";
import { WindowSizer } from "./windowSize";

/** Chooses the main window's screen, and the size that goes with it. */
export function AppRoot({ features }: { features: FeatureTable }) {
  const signedIn = useAuth().session !== null;
  const gate = useEnvironmentGate(signedIn);
  const EnvironmentCheck = features.environmentCheck;
  const check = gate && EnvironmentCheck && <EnvironmentCheck {...gate} />;

  const [sizer] = useState(() => new WindowSizer());
  const size = signedIn && !check ? "dashboard" : "compact";
  useEffect(() => void sizer.apply(size), [sizer, size]);

  return (
    <>
      {check ?? (
        <div className="flex h-full flex-col">
          <div className="min-h-0 flex-1">
            {signedIn ? <AppShell features={features} /> : features.signIn}
          </div>
          <StatusBar {...features.statusBar} signedIn={signedIn} />
        </div>
      )}
      {features.background}
      <DialogHost />
    </>
  );
}
