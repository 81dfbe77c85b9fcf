import { useEffect, useRef } from "react";
import { createStore, useStore } from "zustand";
import { NavigationGuard, type NavigationState, type ViewId } from "./guard";

export type { NavigationOutcome, ViewId } from "./guard";

/** The main window's navigation. The shell resets it and shows its prompts. */
export const navigation = new NavigationGuard();

/** Shows a view, from anywhere. `focus` reaches the view through `useViewFocus`. */
export const navigate = (view: ViewId, focus?: string) => navigation.navigate({ view, focus });

const freshArrivals = createStore(() => 0);

/**
 * Shows a view as if it were opened for the first time, as a clicked notification asks: a view that
 * keys itself on `useFreshArrivals` starts again, also when it is shown already.
 */
export function navigateAfresh(view: ViewId, focus?: string): void {
  freshArrivals.setState((count) => count + 1, true);
  navigate(view, focus);
}

/** Counts the calls of `navigateAfresh`. */
export const useFreshArrivals = () => useStore(freshArrivals);

const topRequests = createStore(() => 0);

/** Shows the current view from its top, as a clicked notification asks. */
export const scrollViewToTop = () => topRequests.setState((count) => count + 1, true);

/** Counts the requests of `scrollViewToTop`; the shell follows it. */
export const useScrollToTopRequests = () => useStore(topRequests);

export const currentView = () => navigation.state.getState().place.view;

export const useFeatureNavigation = <T>(select: (state: NavigationState) => T) =>
  useStore(navigation.state, select);

export const useCurrentView = () => useFeatureNavigation((state) => state.place.view);

/** A click handler that opens `view`; none while signed out, or if the feature table lacks it. */
export function useViewLink(view: ViewId, focus?: string): (() => void) | undefined {
  const exists = useFeatureNavigation((state) => state.views.includes(view));
  return exists ? () => navigate(view, focus) : undefined;
}

/** Calls `reveal` each time the view is opened, or asked for again, with this focus. */
export function useViewFocus(focus: string, reveal: () => void): void {
  const place = useFeatureNavigation((state) => state.place);
  const latest = useRef(reveal);
  useEffect(() => {
    latest.current = reveal;
  });
  useEffect(() => {
    if (place.focus === focus) latest.current();
  }, [place, focus]);
}

/** Keeps the user on the view while the calling page or editor is `dirty` or `busy`. */
export function useFeatureDraft(dirty: boolean, busy = false): void {
  useEffect(() => navigation.registerFeatureDraft({ dirty, busy }), [dirty, busy]);
}
