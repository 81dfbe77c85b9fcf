import { useEffect } from "react";
import { navigate, useFeatureNavigation, useFreshArrivals } from "@/frame/navigation";
import { useWorkspaceSelection } from "@/frame/service";
import { Billing, type BillingTab } from "./Billing";

/** The tab that a link to the billing view may ask for. */
export const openBilling = (tab: BillingTab = "plans") => navigate("billing", tab);

/**
 * The billing view for whoever may manage the space's billing; anyone else is led to the overview.
 * It takes the tab asked for when it is made: on each arrival, and again when a notification opens
 * it while it is shown. Asked for again otherwise, it keeps its tab and the order it follows.
 */
export function BillingView() {
  const { canManageBilling, isPersonal, selectedId, teamUnknown, teamsError } =
    useWorkspaceSelection();
  const focus = useFeatureNavigation((state) => state.place.focus);
  const fresh = useFreshArrivals();
  // A team chosen before is billed as that team once the list of teams says what it is; without
  // the list, the overview says why.
  const allowed = canManageBilling && !(teamUnknown && teamsError);
  useEffect(() => {
    if (!allowed) navigate("overview");
  }, [allowed]);
  if (!allowed || teamUnknown) return null;
  // Made again for each space: a purchase begun for one is never confirmed under another's name.
  return (
    <Billing
      key={`${selectedId}-${fresh}`}
      initialTab={focus === "recharge" ? "recharge" : "plans"}
      workspaceKind={isPersonal ? "personal" : "team"}
    />
  );
}
