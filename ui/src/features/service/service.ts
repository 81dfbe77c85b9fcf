// The main window's one service switch.

import { useStore } from "zustand";
import { closeRestartPrompt, openRestartPrompt } from "@/features/codex/CodexRestartDialog";
import { openDialog } from "@/frame/dialogs";
import { operationGuard } from "@/frame/operations";
import { ProxyMigrationDialog } from "./ProxyMigrationDialog";
import { type ServiceState, ServiceSwitch } from "./serviceSwitch";
import { StopServiceDialog } from "./StopServiceDialog";

export const service: ServiceSwitch = new ServiceSwitch(operationGuard, {
  openRestart: openRestartPrompt,
  closeRestart: closeRestartPrompt,
  openMigration: () => openDialog(ProxyMigrationDialog),
  openStopConfirmation: () =>
    openDialog(StopServiceDialog, {
      thirdPartySwitcher: service.state.applied?.thirdPartySwitcher,
      onConfirm: () => void service.toggle(false),
    }),
});

export const useService = <T>(select: (state: ServiceState) => T) =>
  useStore(service.store, select);
