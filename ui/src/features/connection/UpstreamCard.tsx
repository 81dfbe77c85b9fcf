import { useRef } from "react";
import { Badge, Card, StatusDot, type Tone } from "@/controls";
import { formatShortDateTime } from "@/frame/dates";
import { openExternalUrl } from "@/frame/externalUrl";
import { useViewFocus } from "@/frame/navigation";
import {
  componentStateText,
  incidentStateText,
  indicatorText,
  type UpstreamIncident,
  type UpstreamStatus,
  useUpstreamStatus,
} from "@/frame/service";

const STATUS_PAGE_URL = "https://status.openai.com";
const MAX_AGE_MS = 120_000;

const TONES: Record<string, Tone> = {
  operational: "success",
  minor: "warning",
  degraded_performance: "warning",
  major: "alert",
  partial_outage: "alert",
  critical: "error",
  major_outage: "error",
  maintenance: "info",
  under_maintenance: "info",
};

const toneOf = (code: string): Tone => TONES[code] ?? "neutral";

const listOf = <T,>(value: T[] | undefined): T[] =>
  Array.isArray(value) ? value.filter((item) => !!item && typeof item === "object") : [];

/**
 * ChatGPT's part of an answer, and whether it is too old to speak of the present. The status
 * page is outside our hands, so a list that is missing or not a list reads as empty, and an
 * entry that is not a record is passed over.
 */
export function readUpstream(status: UpstreamStatus | undefined, failed: boolean, now: number) {
  const found = status?.upstream?.name === "ChatGPT" ? status.upstream : null;
  const upstream = found && {
    ...found,
    components: listOf(found.components),
    incidents: listOf(found.incidents),
    recentIncidents: listOf(found.recentIncidents),
  };
  const fetched = Date.parse(status?.fetchedAt ?? "");
  const stale = failed || !!status?.stale || Number.isNaN(fetched) || now - fetched > MAX_AGE_MS;
  const indicator = upstream && !stale ? upstream.indicator : "unknown";
  return { upstream, stale, indicator };
}

function Incidents({ title, incidents }: { title: string; incidents: UpstreamIncident[] }) {
  if (!incidents.length) return null;
  return (
    <div className="space-y-1.5">
      <h3 className="text-xs font-medium text-muted-foreground">{title}</h3>
      <ul className="space-y-1.5 text-xs">
        {incidents.map((incident) => (
          <li key={incident.id}>
            <button
              type="button"
              className="text-left font-medium text-primary hover:underline"
              onClick={() => void openExternalUrl(incident.url)}
            >
              {incident.name}
            </button>
            <p className="text-muted-foreground">
              {incidentStateText(incident.status)}
              {incident.updatedAt &&
                ` · ${incident.status === "resolved" ? "影响结束于" : "更新于"} ${formatShortDateTime(incident.updatedAt)}`}
            </p>
          </li>
        ))}
      </ul>
    </div>
  );
}

/** The public status of ChatGPT, which the user's trouble may come from. */
export function UpstreamCard() {
  const query = useUpstreamStatus();
  const card = useRef<HTMLDivElement>(null);
  useViewFocus("upstream-status", () => {
    card.current?.focus({ preventScroll: true });
    card.current?.scrollIntoView({ block: "start" });
  });
  // Judged as of the last poll, as the status bar does: an answer that the service keeps
  // repeating ages on screen although the data read stays the same.
  const { upstream, stale, indicator } = readUpstream(
    query.data,
    query.isError,
    query.dataUpdatedAt,
  );
  const fetchedAt = query.data?.fetchedAt;
  const broken = upstream?.components.filter((component) => !component.operational) ?? [];

  return (
    <div ref={card} tabIndex={-1} aria-label="ChatGPT 状态" className="outline-none">
      <Card
        title="ChatGPT 状态"
        description="来自 OpenAI 状态页，不代表本机连接或中转服务状态。"
        actions={upstream && stale && <Badge tone="warning">缓存数据,可能不是最新</Badge>}
      >
        {query.isPending ? (
          <p className="text-xs text-muted-foreground">正在获取 ChatGPT 状态…</p>
        ) : !upstream ? (
          <p className="text-xs text-muted-foreground">暂时无法获取 ChatGPT 状态</p>
        ) : (
          <div className="space-y-3">
            <p className="flex items-center gap-2 text-sm font-medium">
              <StatusDot tone={toneOf(indicator)} />
              {indicatorText(indicator)}
            </p>
            {!stale && broken.length > 0 && (
              <ul className="space-y-1 text-xs">
                {broken.map((component) => (
                  <li key={component.name} className="flex items-center gap-2">
                    <StatusDot tone={toneOf(component.status)} />
                    <span className="flex-1">{component.name}</span>
                    <span className="text-muted-foreground">
                      {componentStateText(component.status)}
                    </span>
                  </li>
                ))}
              </ul>
            )}
            <Incidents title="正在处理的故障" incidents={upstream.incidents} />
            <Incidents title="近 24 小时已恢复的故障" incidents={upstream.recentIncidents} />
          </div>
        )}
        <footer className="flex flex-wrap items-center justify-between gap-2 text-xs text-muted-foreground">
          <span>{upstream && fetchedAt ? `获取于 ${formatShortDateTime(fetchedAt)}` : ""}</span>
          <button
            type="button"
            className="text-primary hover:underline"
            onClick={() => void openExternalUrl(STATUS_PAGE_URL)}
          >
            {`前往 ${new URL(STATUS_PAGE_URL).host}`}
          </button>
        </footer>
      </Card>
    </div>
  );
}
