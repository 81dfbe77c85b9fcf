import { QueryClient } from "@tanstack/react-query";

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
