import { onSessionStep } from "@/frame/session";
import { standby } from "./standby";

/**
 * A session that ends stops the standby first, while its token still revokes the runs' credentials:
 * nothing starts for the phone after a sign-out.
 */
export const tessarySessionSteps = () => [
  () => void onSessionStep("signOut.withdraw", () => standby.stop()),
  () => void onSessionStep("expire.withdraw", () => standby.stop()),
];
