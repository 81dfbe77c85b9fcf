import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { features } from "@/features/table";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { queryClient } from "@/frame/queryClient";
import { routeMeasurement } from "@/frame/routes";
import { installGlobalErrorHooks } from "@/frame/service";
import { AuthProvider, restoreSession } from "@/frame/session";
import { AppRoot } from "@/frame/shell/AppRoot";
import { removeRetiredKeys } from "@/frame/storage";
import { I18nProvider } from "@/frame/texts";
import { initThemeMode } from "@/frame/theme/mode";
import "@/frame/theme/theme.css";
import { markWindowRole, readWindowRole } from "@/frame/windowRole";

function startMainWindow() {
  // The features come first: they register work for the beginning of a session.
  features.startUp?.forEach((start) => start());
  void restoreSession();
  routeMeasurement.start();

  return (
    <QueryClientProvider client={queryClient}>
      <I18nProvider>
        <AuthProvider>
          <AppRoot features={features} />
        </AuthProvider>
      </I18nProvider>
    </QueryClientProvider>
  );
}

const role = readWindowRole();
markWindowRole(role);
removeRetiredKeys();
initThemeMode();
installGlobalErrorHooks();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <ErrorBoundary>{role === "main" ? startMainWindow() : features.windows?.[role]}</ErrorBoundary>
  </StrictMode>,
);
