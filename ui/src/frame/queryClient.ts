import { focusManager, QueryClient } from "@tanstack/react-query";
import { appWindow } from "./bridge/appWindow";

/**
 * The main window's one cache of what the service and the back end have answered.
 *
 * Every call goes through the back end, so the webview's idea of being offline must not pause any.
 */
export const queryClient = new QueryClient({
  defaultOptions: {
    queries: { retry: false, refetchOnWindowFocus: false, networkMode: "always" },
    mutations: { networkMode: "always" },
  },
});

// The page stays visible to itself while its window is hidden or behind others, so the focus that
// queries ask about is the desktop window's.
focusManager.setEventListener((setFocused) => appWindow.onFocusChange(setFocused));
