import { useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { Button, ModalDialog } from "@/controls";
import { notifyIfPermitted } from "@/features/notifications/commands";
import { listen } from "@/frame/bridge";
import { useAnyDialogOpen } from "@/frame/dialogs";
import { navigate, useViewLink } from "@/frame/navigation";
import { serviceKeys, useSubscription } from "@/frame/service";
import { toast } from "@/frame/toast";
import {
  closeEntitlement,
  dropFirstRisk,
  entitlementNoticed,
  type GateEvent,
  handleGateEvent,
  useGate,
} from "./gate";
import { useI18n } from "./texts";

interface GateNoticesProps {
  /** Opens the support dialog; without it the notices offer no way there. */
  openSupport?: () => void;
}

/** Turns the gate codes of the gateway's answers into dialogs, toasts and notifications. */
export function GateNotices({ openSupport }: GateNoticesProps) {
  const queryClient = useQueryClient();
  useEffect(
    () =>
      listen<GateEvent>("codex-proxy-gate", (event) =>
        handleGateEvent(event, {
          refetchSubscription: () =>
            void queryClient.invalidateQueries({ queryKey: serviceKeys.accountOverview }),
          toast: (text, kind) => toast[kind](text),
          notify: (notification) => void notifyIfPermitted(notification),
        }),
      ),
    [queryClient],
  );

  const active = useSubscription().data?.active;
  useEffect(() => {
    if (active) entitlementNoticed.remove();
  }, [active]);

  // A notice waits while the support dialog, or another of the window's dialogs, is open.
  const otherDialogOpen = useAnyDialogOpen();
  if (otherDialogOpen) return null;
  return (
    <>
      <RiskDialog openSupport={openSupport} />
      <EntitlementDialog />
    </>
  );
}

function RiskDialog({ openSupport }: GateNoticesProps) {
  const { t } = useI18n();
  const notice = useGate((state) => state.risks[0]);
  if (!notice) return null;
  return (
    <ModalDialog
      title={notice.title}
      closeLabel={t("common.close")}
      onClose={dropFirstRisk}
      actions={
        <>
          {openSupport && (
            <Button
              variant="outline"
              onClick={() => {
                dropFirstRisk();
                openSupport();
              }}
            >
              {t("menu.support")}
            </Button>
          )}
          <Button data-autofocus onClick={dropFirstRisk}>
            {t("gate.risk.dismiss")}
          </Button>
        </>
      }
    >
      <p>{notice.body}</p>
      {notice.requestId && (
        <p className="mt-3 select-text text-xs text-muted-foreground tabular-nums">
          {t("gate.risk.requestId", { id: notice.requestId })}
        </p>
      )}
    </ModalDialog>
  );
}

function EntitlementDialog() {
  const { t } = useI18n();
  const openPlans = useViewLink("billing", "plans");
  const models = useGate((state) => (state.risks.length ? null : state.entitlement));
  if (!models) return null;
  return (
    <ModalDialog
      title={t("gate.modelEntitlement.dialogTitle", models)}
      onClose={closeEntitlement}
      actions={
        <>
          <Button variant="outline" onClick={closeEntitlement}>
            {t("gate.modelEntitlement.dismiss")}
          </Button>
          <Button
            data-autofocus
            onClick={() => {
              closeEntitlement();
              if (openPlans) openPlans();
              else navigate("overview");
            }}
          >
            {t("gate.modelEntitlement.subscribe")}
          </Button>
        </>
      }
    >
      <div className="space-y-2">
        <p>{t("gate.modelEntitlement.dialogBody", models)}</p>
        <p className="text-muted-foreground">{t("gate.modelEntitlement.dialogScope", models)}</p>
        <p className="text-muted-foreground">{t("gate.modelEntitlement.dialogHint", models)}</p>
      </div>
    </ModalDialog>
  );
}
