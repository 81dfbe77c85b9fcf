import { useEffect, useRef } from "react";
import { closeAllDialogs } from "@/frame/dialogs";
import { navigate, scrollViewToTop } from "@/frame/navigation";
import { startActivationIntake } from "./activationIntake";
import type { NotificationTarget } from "./commands";

interface NotificationIntakeProps {
  /** Opens the announcement with this key, or the newest unread one. */
  openAnnouncement(key: string | null): void;
}

/** Goes where a clicked notification leads, while somebody is signed in. */
export function NotificationIntake({ openAnnouncement }: NotificationIntakeProps) {
  const latest = useRef(openAnnouncement);
  useEffect(() => {
    latest.current = openAnnouncement;
  });
  useEffect(
    () =>
      startActivationIntake((target: NotificationTarget) => {
        closeAllDialogs();
        if (target.view === "announcement") latest.current(target.key ?? null);
        // The views of the phone, of billing and of teams come with their features; until then
        // their notifications lead to the overview.
        else navigate("overview");
        scrollViewToTop();
      }),
    [],
  );
  return null;
}
