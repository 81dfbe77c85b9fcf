import { useEffect } from "react";
import { notificationsPermitted } from "@/frame/bridge";
import { reportFailure } from "@/frame/service";
import { toast } from "@/frame/toast";
import { notificationsApi } from "@/features/notifications/commands";
import { teamsApi } from "./api";

const FIRST_POLL_MS = 2_000;
const POLL_EVERY_MS = 15_000;

/**
 * Brings the service's messages about the user's teams: each as a system notification that leads
 * to its team, and the first as a toast while the window shows. A message is marked read once the
 * user could have seen it; until then it comes again with the next poll.
 */
export function TeamNotificationsPoll() {
  useEffect(() => {
    let polling = false;
    const poll = async () => {
      if (polling) return;
      polling = true;
      try {
        const notifications = await teamsApi.hubNotifications();
        const [first] = notifications;
        if (!first) return;
        // The desktop cannot ask for the right: one that is not granted counts as denied.
        const permitted = await notificationsPermitted().catch(() => false);
        if (permitted) {
          for (const { title, message, workspaceId } of notifications) {
            await notificationsApi.notifySystem({
              title,
              body: message,
              target: { view: "team", workspaceId },
            });
          }
        }
        const visible = document.visibilityState === "visible";
        if (visible) toast.warning(first.message);
        if (permitted || visible) {
          await teamsApi.markHubNotificationsRead(notifications.map(({ id }) => id));
        }
      } catch (error) {
        reportFailure(error, { path: "hubNotifications.poll" });
      } finally {
        polling = false;
      }
    };
    const first = setTimeout(() => void poll(), FIRST_POLL_MS);
    const every = setInterval(() => void poll(), POLL_EVERY_MS);
    const whenVisible = () => {
      if (document.visibilityState === "visible") void poll();
    };
    document.addEventListener("visibilitychange", whenVisible);
    return () => {
      clearTimeout(first);
      clearInterval(every);
      document.removeEventListener("visibilitychange", whenVisible);
    };
  }, []);
  return null;
}
