import { Bell } from "lucide-react";
import { type MouseEvent, useState } from "react";
import { Button, cn, EmptyState, LoadingLine, ModalDialog, ReadFailedNotice } from "@/controls";
import { formatChineseShortDateTime } from "@/frame/dates";
import type { Announcement } from "@/frame/service";
import { openExternalUrl } from "@/frame/externalUrl";
import {
  closeAnnouncements,
  openAnnouncement,
  openFromButton,
  useAnnouncements,
  useCenter,
} from "./center";
import { readKey, unreadCount } from "./readSet";
import { actionOf, type AnnouncementAction, sanitizeAnnouncementHtml } from "./richText";
import { useI18n } from "./texts";

/** The header's bell, with a dot while anything is unread. */
export function AnnouncementButton() {
  const { t } = useI18n();
  const { data } = useAnnouncements();
  const read = useCenter((state) => state.read);
  const items = data?.items ?? [];
  const unread = unreadCount(items, read) > 0;
  return (
    <Button
      variant="ghost"
      size="icon"
      className="relative"
      aria-label={t(unread ? "announce.buttonUnread" : "announce.button")}
      title={t("announce.button")}
      onClick={() => openFromButton(items)}
    >
      <Bell />
      {unread && <span className="absolute right-1.5 top-1.5 size-2 rounded-full bg-destructive" />}
    </Button>
  );
}

/** What an announcement's buttons do; an action that is not given here does nothing. */
export type AnnouncementActions = Partial<Record<AnnouncementAction, () => void | Promise<void>>>;

/** The dialog, shown while it is open. */
export function AnnouncementCenter({ actions }: { actions: AnnouncementActions }) {
  const { open, waiting } = useCenter((state) => state);
  return open ? <AnnouncementDialog actions={actions} waiting={waiting} /> : null;
}

function AnnouncementDialog({
  actions,
  waiting,
}: {
  actions: AnnouncementActions;
  waiting: boolean;
}) {
  const { t } = useI18n();
  const query = useAnnouncements();
  const { selected, read } = useCenter((state) => state);
  const items = query.data?.items ?? [];
  const unread = unreadCount(items, read);
  const shown = items.find((item) => readKey(item) === selected) ?? items[0];

  let body;
  if (query.isPending || waiting) body = <LoadingLine text={t("announce.loading")} />;
  else if (query.isError && !items.length)
    body = <ReadFailedNotice message={t("announce.failed")} onRetry={() => void query.refetch()} />;
  else if (!shown) body = <EmptyState title={t("announce.empty")} />;
  else
    body = (
      <div className="flex flex-col gap-4 sm:flex-row">
        <ul className="max-h-48 shrink-0 space-y-1 overflow-y-auto sm:max-h-[420px] sm:w-52">
          {items.map((item) => {
            const key = readKey(item);
            const isRead = read.includes(key);
            const time = formatChineseShortDateTime(item.publishedAt);
            return (
              <li key={key}>
                <button
                  type="button"
                  aria-label={t("announce.itemLabel", {
                    title: item.title,
                    state: t(isRead ? "announce.stateRead" : "announce.stateUnread"),
                    time,
                  })}
                  aria-current={item === shown}
                  onClick={() => openAnnouncement(key)}
                  className={cn(
                    "w-full rounded-md px-3 py-2 text-left hover:bg-accent",
                    item === shown && "bg-accent",
                  )}
                >
                  <span className={cn("block truncate", !isRead && "font-semibold")}>
                    {item.title}
                  </span>
                  <span className="text-2xs text-muted-foreground tabular-nums">{time}</span>
                </button>
              </li>
            );
          })}
        </ul>
        <Article announcement={shown} actions={actions} />
      </div>
    );

  return (
    <ModalDialog
      title={t("announce.title")}
      description={unread > 0 ? t("announce.unread", { count: unread }) : undefined}
      width="wide"
      onClose={closeAnnouncements}
    >
      {body}
    </ModalDialog>
  );
}

function Article({
  announcement,
  actions,
}: {
  announcement: Announcement;
  actions: AnnouncementActions;
}) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  const { title, contentHtml, contentText, imageUrl } = announcement;

  // Buttons inside the text act, and links open outside; neither ever navigates this page.
  async function onClick(event: MouseEvent<HTMLDivElement>) {
    const target = event.target as Element;
    const link = target.closest("a");
    if (link) {
      event.preventDefault();
      const href = link.getAttribute("href");
      if (href) void openExternalUrl(href);
      return;
    }
    const button = target.closest("button");
    const action = button && actionOf(button);
    const perform = action && actions[action];
    if (!perform || busy) return;
    const buttons = event.currentTarget.querySelectorAll("[data-announcement-action]");
    const mark = (on: boolean) => buttons.forEach((each) => each.toggleAttribute("aria-busy", on));
    setBusy(true);
    mark(true);
    try {
      await perform();
    } finally {
      mark(false);
      setBusy(false);
    }
  }

  return (
    <article className="min-w-0 flex-1 space-y-3">
      <header>
        <h2 className="text-base font-semibold">{title}</h2>
        <p className="text-xs text-muted-foreground tabular-nums">
          {t("announce.publishedAt", {
            time: formatChineseShortDateTime(announcement.publishedAt),
          })}
        </p>
      </header>
      {!contentHtml && imageUrl && (
        <img
          src={imageUrl}
          alt={t("announce.imageAlt", { title })}
          className="mx-auto max-h-[360px] rounded-md border"
        />
      )}
      {contentHtml ? (
        <div
          className="rich-text"
          onClick={(event) => void onClick(event)}
          dangerouslySetInnerHTML={{ __html: sanitizeAnnouncementHtml(contentHtml) }}
        />
      ) : (
        <p className="whitespace-pre-wrap">{contentText}</p>
      )}
    </article>
  );
}
