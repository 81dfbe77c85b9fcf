import { showFeature } from "./features";
import { MoreFeaturesView } from "./MoreFeaturesView";
import { useMoreFeaturesLayout } from "./useLayout";

/** The directory page, with the layout of the signed-in user. */
export function LabView() {
  const [layout, change] = useMoreFeaturesLayout();
  return <MoreFeaturesView onOpen={showFeature} layout={layout} onLayoutChange={change} />;
}
