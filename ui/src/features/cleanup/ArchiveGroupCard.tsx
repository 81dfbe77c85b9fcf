import { Folder, MoreHorizontal, Trash2 } from "lucide-react";
import { Badge, Card, ConfirmDialog, IconButton, Menu, MenuItem, Tooltip, cn } from "@/controls";
import {
  type ArchivedSession,
  confirmationName,
  dateText,
  memoryVerdict,
  type SessionGroup,
  sizeOf,
  sizeText,
} from "./archive";
import { useI18n } from "./texts";

type T = ReturnType<typeof useI18n>["t"];

/** The chats that the user chose to delete, one or a whole group's. */
export interface DeleteTarget {
  scope: "one" | "group";
  label: string;
  items: ArchivedSession[];
}

function groupLabel(group: SessionGroup, t: T): string {
  if (group.kind === "temporary") return t("cleanup.tempGroup");
  return group.projectName || group.displayCwd || t("cleanup.unknownProject");
}

function SessionRow({
  session,
  disabled,
  onDelete,
}: {
  session: ArchivedSession;
  disabled: boolean;
  onDelete(): void;
}) {
  const { t } = useI18n();
  const memory =
    session.memory === "pending"
      ? {
          text: t("cleanup.memory.pending"),
          hint: t("cleanup.memory.pending.hint"),
          tone: "warning" as const,
        }
      : session.memory === "merged"
        ? {
            text: t("cleanup.memory.merged"),
            hint: t("cleanup.memory.merged.hint"),
            tone: "success" as const,
          }
        : null;
  return (
    <li className="flex items-center gap-3 py-2">
      <div className="min-w-0 flex-1">
        <p className={cn("truncate", !session.title && "text-muted-foreground")}>
          {session.title || t("cleanup.untitled")}
        </p>
        <p className="flex items-center gap-1.5 text-xs text-muted-foreground">
          <span className="tabular-nums">{dateText(session.lastActiveMs)}</span>
          {memory && (
            <>
              <span aria-hidden>·</span>
              <Tooltip text={memory.hint}>
                <Badge tone={memory.tone} tabIndex={0}>
                  {memory.text}
                </Badge>
              </Tooltip>
            </>
          )}
        </p>
      </div>
      <span className="text-xs tabular-nums text-muted-foreground">{sizeText(session.bytes)}</span>
      <IconButton
        icon={Trash2}
        label={t("cleanup.deleteOne")}
        disabled={disabled}
        onClick={onDelete}
      />
    </li>
  );
}

export function ArchiveGroupCard({
  group,
  disabled,
  onTarget,
}: {
  group: SessionGroup;
  disabled: boolean;
  onTarget(target: DeleteTarget): void;
}) {
  const { t } = useI18n();
  const named = group.kind === "project" && !!group.projectName;
  const heading = named
    ? group.projectName
    : group.kind === "temporary"
      ? t("cleanup.tempGroup")
      : group.displayCwd || t("cleanup.unknownProject");
  const gone = !!group.cwd && group.exists === false && group.kind !== "temporary";
  return (
    <Card>
      <div className="flex items-center gap-2.5">
        <Folder className="shrink-0 text-muted-foreground" />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <span className="truncate font-medium" title={group.cwd ?? undefined}>
              {heading}
            </span>
            {group.kind === "temporary" && (
              <Tooltip text={t("cleanup.tempDir.hint")}>
                <Badge tabIndex={0}>{t("cleanup.tempDir")}</Badge>
              </Tooltip>
            )}
            {gone && (
              <Tooltip text={t("cleanup.projectGone.hint")}>
                <Badge tone="warning" tabIndex={0}>
                  {t("cleanup.projectGone")}
                </Badge>
              </Tooltip>
            )}
          </div>
          {named && group.displayCwd && (
            <p className="truncate text-xs text-muted-foreground" title={group.cwd ?? undefined}>
              {group.displayCwd}
            </p>
          )}
        </div>
        <span className="text-xs tabular-nums text-muted-foreground">
          {sizeText(group.totalBytes)} · {t("cleanup.nSessions", { n: group.sessions.length })}
        </span>
        <Menu
          align="end"
          trigger={
            <IconButton icon={MoreHorizontal} label={t("cleanup.groupMenu")} disabled={disabled} />
          }
        >
          <MenuItem
            icon={Trash2}
            onSelect={() =>
              onTarget({ scope: "group", label: groupLabel(group, t), items: group.sessions })
            }
          >
            <span className="text-destructive">{t("cleanup.deleteGroup")}</span>
          </MenuItem>
        </Menu>
      </div>
      <ul className="mt-2 divide-y border-t">
        {group.sessions.map((session) => (
          <SessionRow
            key={session.id}
            session={session}
            disabled={disabled}
            onDelete={() =>
              onTarget({
                scope: "one",
                label: session.title || t("cleanup.untitled"),
                items: [session],
              })
            }
          />
        ))}
      </ul>
    </Card>
  );
}

const TONE_CLASS = {
  warn: "text-warning",
  unknown: "text-muted-foreground",
  neutral: "text-foreground/85",
  safe: "text-success",
};

export function ConfirmDeletion({
  target,
  onClose,
  onConfirm,
}: {
  target: DeleteTarget;
  onClose(): void;
  onConfirm(): void;
}) {
  const { t } = useI18n();
  const name = confirmationName(target.label);
  const size = sizeText(sizeOf(target.items));
  const verdict = memoryVerdict(target.items);
  return (
    <ConfirmDialog
      title={target.scope === "one" ? t("cleanup.confirm.title") : t("cleanup.confirm.titleGroup")}
      confirmLabel={t("cleanup.confirm.ok")}
      destructive
      onClose={onClose}
      onConfirm={onConfirm}
    >
      <div className="space-y-2 text-sm">
        <p>
          {target.scope === "one"
            ? t("cleanup.confirm.bodyOne", { name, size })
            : t("cleanup.confirm.bodyGroup", { name, count: target.items.length, size })}
        </p>
        <p className="text-destructive">{t("cleanup.confirm.irreversible")}</p>
        <p className={TONE_CLASS[verdict.tone]}>{verdict.text}</p>
        <p className="text-xs text-muted-foreground">{t("cleanup.confirm.scope")}</p>
      </div>
    </ConfirmDialog>
  );
}
