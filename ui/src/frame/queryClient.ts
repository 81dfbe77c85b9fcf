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

// A query that follows the focus asks again when the desktop window gains it, or when the page is
// shown again. Polls go on for as long as the page is seen, also while the window is behind
// others: they only rest while it is hidden.
focusManager.setEventListener((refocus) => {
  const stopFocus = appWindow.onFocusChange((focused) => focused && refocus());
  const onVisibility = () => refocus();
  document.addEventListener("visibilitychange", onVisibility);
  return () => {
    stopFocus();
    document.removeEventListener("visibilitychange", onVisibility);
  };
});
