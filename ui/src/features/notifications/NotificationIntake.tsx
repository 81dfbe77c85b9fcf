import { useEffect, useRef } from "react";
import { closeAllDialogs } from "@/frame/dialogs";
import { navigate, navigateAfresh, navigation, scrollViewToTop } from "@/frame/navigation";
import { startActivationIntake } from "./activationIntake";
import type { NotificationTarget } from "./commands";

interface NotificationIntakeProps {
  /** Opens the announcement with this key, or the newest unread one. */
  openAnnouncement(key: string | null): void;
  /** Closes the announcements, which are not one of the window's registered dialogs. */
  closeAnnouncements(): void;
}

/** Goes where a clicked notification leads, while somebody is signed in. */
export function NotificationIntake(props: NotificationIntakeProps) {
  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });
  useEffect(
    () =>
      startActivationIntake((target: NotificationTarget) => {
        closeAllDialogs();
        scrollViewToTop();
        if (target.view === "announcement") {
          // The announcement opens over the overview, wherever the user was.
          navigate("overview");
          latest.current.openAnnouncement(target.key ?? null);
          return;
        }
        latest.current.closeAnnouncements();
        // The billing view sends whoever may not pay for the space on to the overview.
        if (target.view === "recharge" || target.view === "plans") {
          if (navigation.state.getState().views.includes("billing")) {
            navigateAfresh("billing", target.view);
            return;
          }
        }
        if (target.view === "team") {
          navigate("team", target.workspaceId);
          return;
        }
        navigate(target.view === "tessary" ? "tessary" : "overview");
      }),
    [],
  );
  return null;
}
