import { useCallback, useMemo } from "react";
import { create } from "zustand";
import { useAuth, useSelectedWorkspaceId } from "@/frame/session";
import { useIsDistributor } from "@/features/distributor/api";
import { useAvailableFeatures } from "./features";
import {
  layoutStorageKey,
  type MoreFeaturesLayout,
  readMoreFeaturesLayout,
  writeMoreFeaturesLayout,
} from "./layout";

/** Counts the writes, so that every reader of the layout reads it again. */
const writes = create(() => 0);

/** The layout of the signed-in user in the selected workspace, and the way to change it. */
export function useMoreFeaturesLayout(): [MoreFeaturesLayout, (next: MoreFeaturesLayout) => void] {
  const { session } = useAuth();
  const workspace = useSelectedWorkspaceId();
  const key = layoutStorageKey(session?.user.id, workspace, useIsDistributor());
  const available = useAvailableFeatures();
  const written = writes();
  const layout = useMemo(
    () => readMoreFeaturesLayout(key, available),
    // `written` is there to read the layout again after a write.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [key, available, written],
  );
  const change = useCallback(
    (next: MoreFeaturesLayout) => {
      writeMoreFeaturesLayout(key, next);
      writes.setState((n) => n + 1, true);
    },
    [key],
  );
  return [layout, change];
}
