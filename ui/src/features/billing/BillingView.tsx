import { useEffect } from "react";
import { navigate, useFeatureNavigation } from "@/frame/navigation";
import { useWorkspaceSelection } from "@/frame/service";
import { Billing, type BillingTab } from "./Billing";

const arrivals = new WeakMap<object, number>();
let arrivalCount = 0;
const arrivalOf = (place: object) => {
  if (!arrivals.has(place)) arrivals.set(place, ++arrivalCount);
  return arrivals.get(place)!;
};

/** The tab that a link to the billing view may ask for. */
export const openBilling = (tab: BillingTab = "plans") => navigate("billing", tab);

/**
 * The billing view for whoever may manage the space's billing; anyone else is led to the overview.
 * Each arrival starts the view afresh, with the tab that it asked for.
 */
export function BillingView() {
  const { canManageBilling, isPersonal } = useWorkspaceSelection();
  const place = useFeatureNavigation((state) => state.place);
  useEffect(() => {
    if (!canManageBilling) navigate("overview");
  }, [canManageBilling]);
  if (!canManageBilling) return null;
  return (
    <Billing
      key={`${isPersonal}-${arrivalOf(place)}`}
      initialTab={place.focus === "recharge" ? "recharge" : "plans"}
      workspaceKind={isPersonal ? "personal" : "team"}
    />
  );
}
