import { type ReactNode, useEffect, useRef, useState } from "react";
import { Badge, Card, cn, HoverCard, StatusDot, Tooltip } from "@/controls";
import { GatewayApi } from "@/features/gateway/commands";
import { classifyFailure } from "@/features/gateway/failure";
import { translate as gatewayText } from "@/features/gateway/texts";
import { formatInteger } from "@/frame/credits";
import { formatClock } from "@/frame/dates";
import { useViewLink } from "@/frame/navigation";
import {
  applyEvent,
  bottleneck,
  cacheShare,
  countPress,
  formatSeconds,
  formatSize,
  isFailed,
  type PressCount,
  RECENT_REQUESTS_MAX,
  type RequestRow,
  requestType,
  rowsFromRecent,
  saving,
  type Segment,
  sentUncompressed,
  timingSegments,
} from "./requests";
import { useI18n } from "./texts";

const IMAGE_FROM_BYTES = 1024;
const VOLUME_FROM_BYTES = 1024;
const SAVING_SHOWN_FROM = 0.05;
/** Image answers are base64, four characters for three bytes. */
const DECODED_SHARE = 0.75;

const PHASES = [
  "preparing",
  "processing_assets",
  "waiting_response",
  "receiving",
  "reasoning",
  "writing",
] as const;

/**
 * The rows, fed by the recent events once and then by every event while the panel is shown. A new
 * run of the gateway numbers its requests from 1 again: its rows replace those of the run before,
 * from its own recent events, so that no request is taken for an older one of the same number.
 */
function useRecentRequests() {
  const [rows, setRows] = useState<RequestRow[]>([]);
  useEffect(() => {
    let live = true;
    // Events that come while the recent ones are read are applied after them.
    let early: Parameters<typeof applyEvent>[1][] | null = null;
    let reads = 0;
    const read = () => {
      const mine = ++reads;
      early ??= [];
      GatewayApi.recentEvents()
        .then((events) => live && mine === reads && setRows(rowsFromRecent(events)))
        .catch(() => {})
        .finally(() => {
          const pending = early;
          if (!live || mine !== reads || !pending) return;
          early = null;
          setRows((current) => pending.reduce(applyEvent, current));
        });
    };
    const stopEvents = GatewayApi.onRequestEvent((event) => {
      if (early) early.push(event);
      else setRows((current) => applyEvent(current, event));
    });
    // What came before is of the old run, or in the new run's recent events.
    const stopRuns = GatewayApi.onNewRun(() => {
      early = [];
      setRows([]);
      read();
    });
    read();
    return () => {
      live = false;
      stopEvents();
      stopRuns();
    };
  }, []);
  return [rows, setRows] as const;
}

export function RecentRequestsPanel() {
  const { t } = useI18n();
  const [rows, setRows] = useRecentRequests();
  const presses = useRef(new Map<number, PressCount>());

  // The counters of rows that have dropped out are forgotten.
  useEffect(() => {
    for (const id of presses.current.keys()) {
      if (!rows.some((row) => row.id === id)) presses.current.delete(id);
    }
  }, [rows]);

  function press(id: number) {
    const counter = countPress(presses.current.get(id), Date.now());
    if (counter) {
      presses.current.set(id, counter);
      return;
    }
    presses.current.delete(id);
    setRows((current) => current.map((row) => (row.id === id ? { ...row, revealed: true } : row)));
  }

  const actions = (
    <>
      {sentUncompressed(rows) && <Badge tone="neutral">{t("recent.plain")}</Badge>}
      <span className="text-xs text-muted-foreground">
        {t("recent.limit", { n: RECENT_REQUESTS_MAX })}
      </span>
    </>
  );
  return (
    <Card title={t("recent.title")} actions={actions}>
      {rows.length === 0 ? (
        <p className="py-6 text-center text-xs text-muted-foreground">{t("recent.empty")}</p>
      ) : (
        <>
          <ul className="divide-y">
            {rows.map((row) => (
              <RequestEntry key={row.id} row={row} onCompressionPress={() => press(row.id)} />
            ))}
          </ul>
          <p className="text-2xs text-muted-foreground">{t("recent.footnote")}</p>
        </>
      )}
    </Card>
  );
}

function RequestEntry({
  row,
  onCompressionPress,
}: {
  row: RequestRow;
  onCompressionPress(): void;
}) {
  const { t } = useI18n();
  const failed = isFailed(row);
  const type = requestType(row.path);
  const succeeded = row.done && !failed;
  return (
    <li className="space-y-2 py-3 text-xs first:pt-0 last:pb-0">
      <div className="flex flex-wrap items-center gap-x-3 gap-y-1">
        {row.at != null && (
          <span className="tabular-nums text-muted-foreground">{formatClock(row.at)}</span>
        )}
        <StateLabel row={row} failed={failed} />
        <Tooltip text={row.path ?? ""}>
          <span className="font-medium">{t(`recent.type.${type}`)}</span>
        </Tooltip>
        {row.model && <span className="font-mono text-muted-foreground">{row.model}</span>}
        {row.reasoningEffort && (
          <span className="text-muted-foreground">
            {t("recent.effort", { effort: row.reasoningEffort })}
          </span>
        )}
        {row.upstreamId && row.upstreamLabel && (
          <Tooltip text={t("recent.relayTip", { name: row.upstreamLabel })}>
            <Badge tone="warning">{row.upstreamLabel}</Badge>
          </Tooltip>
        )}
        {row.done && row.durMs != null && <Duration row={row} />}
      </div>
      {failed && <FailureBox row={row} />}
      <div className="flex flex-wrap gap-x-5 gap-y-1 text-muted-foreground empty:hidden">
        {(row.images ?? 0) > 0 || (row.files ?? 0) > 0 ? (
          <Attachments row={row} onPress={onCompressionPress} />
        ) : null}
        {succeeded && type === "image" && <ImageOutput bytesOut={row.bytesOut ?? 0} />}
        {succeeded && type !== "image" && (row.inputTokens ?? 0) > 0 && <Tokens row={row} />}
        {(row.bytesIn ?? 0) >= VOLUME_FROM_BYTES && <Volume row={row} />}
      </div>
    </li>
  );
}

function StateLabel({ row, failed }: { row: RequestRow; failed: boolean }) {
  const { t } = useI18n();
  const phase = PHASES.find((known) => known === row.phase) ?? "other";
  const text = row.done ? t(failed ? "recent.failed" : "recent.done") : t(`recent.phase.${phase}`);
  const label = (
    <span
      className={cn(
        "inline-flex items-center gap-1.5 font-medium",
        failed ? "text-destructive" : row.done ? "text-success" : "text-primary",
      )}
    >
      <StatusDot tone={failed ? "error" : row.done ? "success" : "primary"} pulse={!row.done} />
      {text}
    </span>
  );
  if (!failed) return label;
  const { code } = classifyFailure(row);
  return (
    <Tooltip text={gatewayText("failure.tip", { code, status: row.status ?? "?" })}>
      <span tabIndex={0}>{label}</span>
    </Tooltip>
  );
}

function Duration({ row }: { row: RequestRow }) {
  const { t } = useI18n();
  const text = t("recent.duration", { n: formatSeconds(row.durMs!) });
  const segments = timingSegments(row);
  if (segments.length === 0)
    return <span className="tabular-nums text-muted-foreground">{text}</span>;
  return (
    <HoverCard align="end" content={<TimingCard segments={segments} durMs={row.durMs!} />}>
      <span className="tabular-nums text-muted-foreground underline decoration-dotted underline-offset-2">
        {text}
      </span>
    </HoverCard>
  );
}

function TimingCard({ segments, durMs }: { segments: Segment[]; durMs: number }) {
  const { t } = useI18n();
  const slowest = bottleneck(segments, durMs);
  return (
    <div className="min-w-44 space-y-1.5">
      <dl className="space-y-1">
        {segments.map((segment) => (
          <div
            key={segment.kind}
            className={cn("flex justify-between gap-4", segment === slowest && "font-semibold")}
          >
            <dt>{t(`recent.segment.${segment.kind}`)}</dt>
            <dd className="tabular-nums">
              {t("recent.seconds", { n: formatSeconds(segment.ms) })}
            </dd>
          </div>
        ))}
      </dl>
      <p className="text-2xs text-muted-foreground">{t("recent.segmentsNote")}</p>
    </div>
  );
}

function FailureBox({ row }: { row: RequestRow }) {
  const { t } = useI18n();
  const { reason, hint, action, actionLabel } = classifyFailure(row);
  const openConnection = useViewLink("connection");
  const openBilling = useViewLink("billing", "recharge");
  const follow =
    action === "openConnection"
      ? openConnection
      : action === "openBilling"
        ? openBilling
        : undefined;
  return (
    <div className="space-y-1 rounded-md border border-destructive/25 bg-destructive/[0.06] px-3 py-2">
      <p>
        <span className="text-muted-foreground">{t("recent.reason")}</span>{" "}
        <span className="font-medium text-destructive">{reason}</span>
      </p>
      <p className="text-muted-foreground">{hint}</p>
      {follow && actionLabel && (
        <button type="button" onClick={follow} className="font-medium text-primary hover:underline">
          {actionLabel}
        </button>
      )}
    </div>
  );
}

function Fact({ tip, children }: { tip: string; children: ReactNode }) {
  return (
    <Tooltip text={tip}>
      <span tabIndex={0} className="inline-flex flex-wrap items-center gap-x-1.5 tabular-nums">
        {children}
      </span>
    </Tooltip>
  );
}

function Attachments({ row, onPress }: { row: RequestRow; onPress(): void }) {
  const { t } = useI18n();
  const images = row.images ?? 0;
  const files = row.files ?? 0;
  const before = row.assetBytes ?? 0;
  const after = row.assetBytesAfter ?? 0;
  return (
    <span className="inline-flex flex-wrap items-center gap-x-1.5">
      <Fact tip={t("recent.attachmentsTip")}>
        <span>{t("recent.attachments")}</span>
        {images > 0 && <span className="text-foreground">{t("recent.images", { n: images })}</span>}
        {files > 0 && <span className="text-foreground">{t("recent.files", { n: files })}</span>}
        {before > 0 &&
          (row.revealed && after > 0 ? (
            <span className="text-foreground">
              {t("recent.compressed", { before: formatSize(before), after: formatSize(after) })}
            </span>
          ) : (
            <span className="text-foreground">{formatSize(before)}</span>
          ))}
      </Fact>
      <button
        type="button"
        onClick={onPress}
        className="rounded-sm px-1 text-primary/80 hover:bg-primary/10 hover:text-primary"
      >
        {t("recent.compression")}
      </button>
    </span>
  );
}

function ImageOutput({ bytesOut }: { bytesOut: number }) {
  const { t } = useI18n();
  const bytes = Math.round(bytesOut * DECODED_SHARE);
  if (bytes < IMAGE_FROM_BYTES) return null;
  return (
    <Fact tip={t("recent.imageOutTip")}>
      <span>{t("recent.imageOut")}</span>
      <span className="text-foreground">{formatSize(bytes)}</span>
    </Fact>
  );
}

function Tokens({ row }: { row: RequestRow }) {
  const { t } = useI18n();
  const share = cacheShare(row);
  const count = (value: number) => (
    <>
      <span className="font-medium text-foreground">{formatInteger(value)}</span>
      <span>{t("recent.tokens")}</span>
    </>
  );
  return (
    <Fact tip={t("recent.tokensTip")}>
      <span>{t("recent.sent")}</span>
      {count(row.inputTokens ?? 0)}
      {share !== undefined && (
        <>
          <span className="ml-2">{t("recent.cached")}</span>
          {count(row.cachedTokens ?? 0)}
          <span>{t("recent.cacheShare", { pct: share })}</span>
        </>
      )}
      <span className="ml-2">{t("recent.received")}</span>
      {count(row.tokensOut ?? 0)}
    </Fact>
  );
}

function Volume({ row }: { row: RequestRow }) {
  const { t } = useI18n();
  const saved = saving(row);
  return (
    <Fact tip={t("recent.volumeTip")}>
      <span>{t("recent.volume")}</span>
      {saved >= SAVING_SHOWN_FROM ? (
        <>
          <s>{formatSize(row.bytesIn!)}</s>
          <span>→</span>
          <span className="text-foreground">{formatSize(row.bytesSent!)}</span>
          <span className="text-success">
            {t("recent.saved", { pct: Math.round(saved * 100) })}
          </span>
        </>
      ) : (
        <span className="text-foreground">{formatSize(row.bytesIn!)}</span>
      )}
    </Fact>
  );
}
