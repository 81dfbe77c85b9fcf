import { invoke, notificationsPermitted } from "@/frame/bridge";

/** Where a click on a notification leads. */
export type NotificationTarget =
  | { view: "overview" }
  | { view: "announcement"; key?: string | null }
  | { view: "tessary" }
  | { view: "recharge" }
  | { view: "plans" }
  | { view: "team"; workspaceId: string };

export interface SystemNotification {
  title: string;
  body: string;
  target: NotificationTarget;
}

export interface NotifyInput {
  kind: "phone_connected" | "phone_turn" | "codex_restarted";
  title: string;
  body: string;
  dedupeKey: string | null;
}

export interface PendingActivation {
  id: string;
  target: NotificationTarget;
}

export type Authorization = "authorized" | "denied" | "notDetermined" | "unknown";

export const notificationsApi = {
  notifySystem: (notification: SystemNotification) =>
    invoke("notify_system", { ...notification }).catch((error: unknown) =>
      console.error("[notify] 系统通知发送失败", error),
    ),
  notifyLocal: (input: NotifyInput) =>
    invoke("notify_local", { input }).catch((error: unknown) =>
      console.error("[notify] 本机通知发送失败", error),
    ),
  authorization: () =>
    invoke<Authorization>("notification_authorization").catch((error: unknown) => {
      console.error("[notify] 读取通知授权状态失败", error);
      return "unknown" as const;
    }),
  openSettings: () =>
    invoke("open_notification_settings").catch((error: unknown) =>
      console.error("[notify] 打开系统通知设置失败", error),
    ),
  pendingActivation: () => invoke<PendingActivation | null>("pending_notification_activation"),
  acknowledge: (id: string) => invoke("acknowledge_notification_activation", { id }),
};

/**
 * Sends a system notification if the shell may. The desktop has no way to ask for the right, so a
 * right that is not granted, or that cannot be read, counts as denied.
 */
export async function notifyIfPermitted(notification: SystemNotification): Promise<void> {
  const permitted = await notificationsPermitted().catch(() => false);
  if (permitted) await notificationsApi.notifySystem(notification);
}
