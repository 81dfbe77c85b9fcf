import { QueryClientProvider } from "@tanstack/react-query";
import { cleanup, configure, render } from "@testing-library/react";
import { userEvent } from "@testing-library/user-event";
import { type ReactElement, type ReactNode, StrictMode } from "react";
import { afterEach } from "vitest";
import { queryClient } from "@/frame/queryClient";
import { I18nProvider } from "@/frame/texts";

// Patience enough for a busy machine.
configure({ asyncUtilTimeout: 20_000 });

// Floating layers watch their size, which jsdom cannot.
window.ResizeObserver = class {
  observe() {}
  unobserve() {}
  disconnect() {}
};

afterEach(() => {
  cleanup();
  queryClient.clear();
  localStorage.clear();
});

function Providers({ children }: { children: ReactNode }) {
  return (
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <I18nProvider>{children}</I18nProvider>
      </QueryClientProvider>
    </StrictMode>
  );
}

/** Renders `element` under the main window's providers, and gives a user to work it. */
export function renderInFrame(element: ReactElement) {
  return { user: userEvent.setup(), ...render(element, { wrapper: Providers }) };
}
