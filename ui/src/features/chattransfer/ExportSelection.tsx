import { Folder, RefreshCw } from "lucide-react";
import {
  Badge,
  Button,
  Card,
  Checkbox,
  cn,
  FeatureHeader,
  FeaturePage,
  Notice,
  SearchInput,
  Tooltip,
} from "@/controls";
import { translate as cleanupText } from "@/features/cleanup/texts";
import { useI18n } from "./texts";
import { dateText, sizeText, type ThreadGroup } from "./transfer";
import type { ChatTransfer } from "./useChatTransfer";

/** The choice of chats to send to the phone, grouped by the folder they worked in. */
export function ExportSelection({
  transfer,
  selection,
}: {
  transfer: ChatTransfer;
  selection: Set<string>;
}) {
  const { t } = useI18n();
  const { threads, visible, groups, loading, preparing, error, setSelection } = transfer;
  const allVisible = visible.length > 0 && visible.every((thread) => selection.has(thread.id));
  const chosen = threads.filter((thread) => selection.has(thread.id));
  const toggle = (ids: string[], on: boolean) =>
    setSelection((current) => {
      const next = new Set(current);
      for (const id of ids) {
        if (on) next.add(id);
        else next.delete(id);
      }
      return next;
    });
  return (
    <FeaturePage>
      <FeatureHeader
        title={t("transfer.selectTitle")}
        description={t("transfer.selectDesc")}
        onBack={() => setSelection(null)}
      />
      <div className="flex flex-wrap items-center gap-3">
        <Checkbox
          checked={allVisible}
          onChange={() =>
            toggle(
              visible.map((thread) => thread.id),
              !allVisible,
            )
          }
        >
          {t("transfer.selectAll")}
        </Checkbox>
        <SearchInput
          value={transfer.search}
          placeholder={t("transfer.search")}
          onChange={transfer.setSearch}
        />
        <Button
          variant="outline"
          size="small"
          icon={RefreshCw}
          busy={loading}
          disabled={loading}
          onClick={() => void transfer.load()}
        >
          {t("transfer.refresh")}
        </Button>
      </div>
      {error && <Notice>{error}</Notice>}
      {visible.length === 0 ? (
        <Card>
          <p className="py-6 text-center text-muted-foreground">{t("transfer.empty")}</p>
        </Card>
      ) : (
        groups.map((group) => (
          <GroupCard
            key={group.key}
            group={group}
            selected={selection}
            onToggle={(id, on) => toggle([id], on)}
          />
        ))
      )}
      <div className="sticky bottom-4 flex items-center gap-3 rounded-lg border bg-card px-4 py-3 shadow-surface">
        <Tooltip text={t("transfer.sourceSizeHint")}>
          <span className="flex-1 text-sm tabular-nums">
            {t("transfer.selectedSummary", {
              count: chosen.length,
              size: sizeText(chosen.reduce((sum, thread) => sum + thread.bytes, 0)),
            })}
          </span>
        </Tooltip>
        <Button
          disabled={chosen.length === 0 || preparing}
          onClick={() => void transfer.startExport(chosen)}
        >
          {t("transfer.next")}
        </Button>
      </div>
    </FeaturePage>
  );
}

function GroupCard({
  group,
  selected,
  onToggle,
}: {
  group: ThreadGroup;
  selected: Set<string>;
  onToggle(id: string, on: boolean): void;
}) {
  const name =
    group.kind === "project" && group.projectName
      ? group.projectName
      : group.kind === "temporary"
        ? cleanupText("cleanup.tempGroup")
        : (group.displayCwd ?? cleanupText("cleanup.unknownProject"));
  return (
    <Card className="space-y-3">
      <div className="flex flex-wrap items-center gap-2">
        <Folder className="text-muted-foreground" />
        <span className="min-w-0 break-words font-medium">{name}</span>
        {group.kind === "project" && group.projectName && group.displayCwd && (
          <span className="truncate text-xs text-muted-foreground" title={group.displayCwd}>
            {group.displayCwd}
          </span>
        )}
        {group.kind === "temporary" && (
          <Tooltip text={cleanupText("cleanup.tempDir.hint")}>
            <Badge tabIndex={0}>{cleanupText("cleanup.tempDir")}</Badge>
          </Tooltip>
        )}
        <span className="ml-auto text-xs tabular-nums text-muted-foreground">
          {sizeText(group.totalBytes)} ·{" "}
          {cleanupText("cleanup.nSessions", { n: group.threads.length })}
        </span>
      </div>
      <ul className="space-y-2">
        {group.threads.map((thread) => (
          <li key={thread.id} className={cn("rounded-md px-1")}>
            <Checkbox checked={selected.has(thread.id)} onChange={(on) => onToggle(thread.id, on)}>
              <span className="block truncate" title={thread.title}>
                {thread.title}
              </span>
              <span className="block text-xs tabular-nums text-muted-foreground">
                {dateText(thread.updatedAt)} · {sizeText(thread.bytes)}
              </span>
            </Checkbox>
          </li>
        ))}
      </ul>
    </Card>
  );
}
