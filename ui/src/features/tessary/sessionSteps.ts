import { onSessionStep } from "@/frame/session";
import { reportFailure } from "@/frame/service/reports";
import { standby } from "./standby";

const stopStandby = (path: string) => () =>
  standby.stop().catch((error: unknown) => void reportFailure(error, { path }));

/**
 * A session that ends stops the standby first, while its token still revokes the runs' credentials:
 * nothing starts for the phone after a sign-out.
 */
export const tessarySessionSteps = () => [
  () => void onSessionStep("signOut.withdraw", stopStandby("logout.stopTessary")),
  () => void onSessionStep("expire.withdraw", stopStandby("sessionExpired.stopTessary")),
];
