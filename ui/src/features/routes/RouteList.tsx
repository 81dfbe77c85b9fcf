import { Check, Plus, RefreshCw, Trash2 } from "lucide-react";
import { Badge, Button, cn, IconButton, Notice, TONE_TEXT, Tooltip } from "@/controls";
import { type Latency, PICKER_TITLE, type RoutePickerModel } from "@/frame/routes";
import { useI18n } from "./texts";

export function LatencyText({ text, tone }: Latency) {
  return <span className={cn("shrink-0 text-xs tabular-nums", TONE_TEXT[tone])}>{text}</span>;
}

interface RouteListProps {
  picker: RoutePickerModel;
  /**
   * A section of a card names the route in use in words, beside the check mark, and has its title
   * where the card's own would stand; the status bar's pop-up lines it up with the rows.
   */
  variant: "status" | "panel";
  onPick(id: string | null): void;
  onAdd(): void;
}

export function RouteList({ onAdd, ...list }: RouteListProps) {
  const { t } = useI18n();
  const { picker, onPick } = list;
  const working = picker.busy || picker.measuring;
  return (
    <>
      <header
        className={cn("flex h-6 items-center justify-between", list.variant === "status" && "px-2")}
      >
        <h2 className={cn("font-semibold", list.variant === "panel" && "text-[0.9375rem]")}>
          {PICKER_TITLE}
        </h2>
        {picker.pinned && (
          <Button variant="link" size="small" disabled={picker.busy} onClick={() => onPick(null)}>
            {picker.busy ? t("conn.route.switching") : t("conn.route.backToAuto")}
          </Button>
        )}
        {picker.automatic && (
          <Tooltip text={t("conn.route.autoFastest")}>
            <Badge>{t("conn.route.autoSelection")}</Badge>
          </Tooltip>
        )}
      </header>
      {picker.pinnedRouteMissing && <Notice tone="warning">{t("conn.route.missing")}</Notice>}

      <ul className="space-y-0.5">
        {picker.rows.map((row) => (
          <RouteRow key={row.id} row={row} {...list} />
        ))}
      </ul>

      <div className="flex justify-between border-t pt-2">
        <Button variant="ghost" size="small" icon={Plus} onClick={onAdd} className="px-2">
          {t("conn.route.add")}
        </Button>
        <Button
          variant="ghost"
          size="small"
          disabled={working}
          onClick={() => void picker.refresh()}
          className="px-2"
        >
          <RefreshCw className={cn(working && "animate-spin")} />
          {t("conn.route.refresh")}
        </Button>
      </div>
    </>
  );
}

type RouteRowProps = Omit<RouteListProps, "onAdd"> & { row: RoutePickerModel["rows"][number] };

function RouteRow({ row, picker, variant, onPick }: RouteRowProps) {
  const { t } = useI18n();
  return (
    <li className="flex items-start gap-0.5">
      <button
        type="button"
        aria-current={row.chosen}
        disabled={picker.busy}
        onClick={() => onPick(row.id)}
        className={cn(
          "min-w-0 flex-1 rounded-lg p-2 text-left transition-colors focus-visible:outline-offset-0 disabled:opacity-60",
          row.chosen ? "bg-primary/10 font-medium" : "enabled:hover:bg-accent",
        )}
      >
        <span className="flex items-center gap-2">
          <Check className={cn("text-primary", !row.chosen && "invisible")} />
          <span className="truncate">{row.name}</span>
          {row.chosen && variant === "panel" && (
            <Badge tone="primary">{t("conn.route.inUse")}</Badge>
          )}
          {row.pinnedAside && <Badge tone="warning">{t("conn.route.pinned")}</Badge>}
          <span className="flex-1" />
          <LatencyText {...row.latency} />
        </span>
        {row.overridden && (
          <span className="mt-1 block pl-6 text-xs text-warning">
            {t("conn.route.manualOverriddenInline")}
          </span>
        )}
      </button>
      {picker.hasDeleteColumn && (
        <span className="w-8 pt-0.5">
          {row.removable && (
            <IconButton
              icon={Trash2}
              label={t("conn.route.remove", { name: row.name })}
              disabled={picker.busy}
              onClick={() => void picker.remove(row.id)}
            />
          )}
        </span>
      )}
    </li>
  );
}
