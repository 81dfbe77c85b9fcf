import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { queryClient } from "@/frame/queryClient";
import { I18nProvider } from "@/frame/texts";
import { initThemeMode } from "@/frame/theme/mode";
import "@/frame/theme/theme.css";

initThemeMode();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <I18nProvider>
        <main />
      </I18nProvider>
    </QueryClientProvider>
  </StrictMode>,
);
