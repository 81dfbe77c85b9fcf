// Taking the user to where a clicked notification leads.

import { appWindow, listen } from "@/frame/bridge";
import { notificationsApi, type NotificationTarget } from "./commands";

/**
 * Reads the activation that the back end holds: once when it starts, whenever the back end
 * announces a click, and whenever the window gains focus, since a click on a notification brings
 * the window forward. A click while the window already has the focus is found by the announcement
 * alone. Drains run one at a time, and one activation is handled once even when acknowledging it
 * fails. Returns the way to stop.
 */
export function startActivationIntake(onTarget: (target: NotificationTarget) => void): () => void {
  let stopped = false;
  let draining = false;
  let again = false;
  let lastHandled: string | null = null;

  async function drain() {
    again = true;
    if (draining) return;
    draining = true;
    try {
      while (again && !stopped) {
        again = false;
        const pending = await notificationsApi.pendingActivation();
        if (!pending || stopped) continue;
        if (pending.id !== lastHandled) {
          lastHandled = pending.id;
          onTarget(pending.target);
        }
        await notificationsApi.acknowledge(pending.id);
      }
    } catch (error) {
      console.error("[notify] 通知导航失败", error);
    } finally {
      draining = false;
    }
  }

  const unsubscribeFocus = appWindow.onFocusChange((focused) => {
    if (focused) void drain();
  });
  const unsubscribeClicks = listen("notification-activation", () => void drain());
  void drain();
  return () => {
    stopped = true;
    unsubscribeFocus();
    unsubscribeClicks();
  };
}
