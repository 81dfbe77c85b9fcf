// The connection diagnostics and the connection log, as the page shows them; the report that the
// user copies for support is built from both.

import { useEffect, useRef, useState } from "react";
import { Button, Card } from "@/controls";
import { product } from "@/frame/bridge";
import { copyText } from "@/frame/clipboard";
import type { LinkStatus, Pairing } from "./commands";
import { buildReport, displayRows, type StoreDiagnostics } from "./diagnostics";
import type { LogEntry, LogKind } from "./log";
import { type Readiness, standby } from "./standby";

const KIND_COLOUR: Record<LogKind, string> = {
  connect: "bg-emerald-500",
  disconnect: "bg-amber-500",
  task: "bg-sky-500",
  progress: "bg-sky-400",
  done: "bg-emerald-600",
  approve: "bg-violet-500",
  deny: "bg-rose-500",
  error: "bg-rose-600",
  info: "bg-muted-foreground/60",
};

export interface DiagnosticsInput {
  statusText: string;
  serviceEnabled: boolean;
  relayActive: boolean;
  readiness: Readiness | null;
  activeRunners: number;
  pairing: Pairing | null;
  link: LinkStatus | null;
  log: LogEntry[];
}

function reportOf(input: DiagnosticsInput, store: StoreDiagnostics | null, link = input.link) {
  return buildReport({
    now: Date.now(),
    appVersion: product.version,
    agent: {
      statusText: input.statusText,
      serviceEnabled: input.serviceEnabled,
      relayActive: input.relayActive,
      readiness: input.readiness,
      activeRunners: input.activeRunners,
    },
    pairing: input.pairing,
    link,
    store,
    events: input.log,
  });
}

export function DiagnosticsCard({
  input,
  onLinkRead,
}: {
  input: DiagnosticsInput;
  /** Hears the link status that a copy read, so that the card shows what the report says. */
  onLinkRead?: (link: LinkStatus) => void;
}) {
  const [store, setStore] = useState<StoreDiagnostics | null>(null);
  const [copy, setCopy] = useState<"idle" | "busy" | "done">("idle");
  const [failure, setFailure] = useState<string | null>(null);
  const report = reportOf(input, store);

  async function copyLog() {
    setCopy("busy");
    setFailure(null);
    try {
      const snapshot = await standby.diagnosticsSnapshot().catch(() => null);
      setStore(snapshot?.store ?? null);
      if (snapshot?.link) onLinkRead?.(snapshot.link);
      const full = reportOf(input, snapshot?.store ?? null, snapshot?.link ?? input.link);
      if (!(await copyText(full.text))) throw new Error("clipboard");
      setCopy("done");
    } catch (error) {
      console.error("[tessary] diagnostics failed", error);
      setFailure("日志暂时无法复制，请稍后重试。");
      setCopy("idle");
    }
  }

  return (
    <Card
      title="连接诊断"
      description={report.headline.text}
      actions={
        <Button
          size="small"
          variant="outline"
          disabled={copy === "busy"}
          onClick={() => void copyLog()}
        >
          {copy === "busy" ? "正在整理" : copy === "done" ? "已复制" : "复制日志"}
        </Button>
      }
    >
      {failure && <p className="pb-2 text-xs text-destructive">{failure}</p>}
      {report.peers.map((peer) => (
        <div key={peer.peer} className="pb-2 text-xs">
          <div className="font-medium">
            {peer.label} <span className="font-mono text-muted-foreground">{peer.shortPeer}</span> ·{" "}
            {peer.pathText} · {peer.rttText}
          </div>
          <div className="text-muted-foreground">
            {peer.connectedText} · 手机端 {peer.clientText} · {peer.trafficText}
          </div>
        </div>
      ))}
      <div className="grid gap-4 sm:grid-cols-3">
        {report.sections.map((section) => (
          <dl key={section.title} className="space-y-1 text-xs">
            <dt className="pb-1 text-sm font-medium">{section.title}</dt>
            {section.facts.map((fact) => (
              <dd key={fact.label} className="flex justify-between gap-2">
                <span className="shrink-0 whitespace-nowrap text-muted-foreground">
                  {fact.label}
                </span>
                <span
                  title={fact.value}
                  className={`min-w-0 truncate text-right ${fact.mono ? "font-mono" : ""} ${
                    fact.tone === "bad"
                      ? "text-destructive"
                      : fact.tone === "warn"
                        ? "text-warning"
                        : ""
                  }`}
                >
                  {fact.value}
                </span>
              </dd>
            ))}
          </dl>
        ))}
      </div>
      <p className="pt-2 text-xs text-muted-foreground">
        打洞成功后公共中继会作为备份路径保留，故直连时通常显示 2 条路径。
      </p>
    </Card>
  );
}

export function LogCard({ log }: { log: LogEntry[] }) {
  const box = useRef<HTMLDivElement>(null);
  // The log keeps to its newest entry by scrolling itself, never the page around it.
  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [log]);
  return (
    <Card title="连接日志">
      <div ref={box} className="max-h-72 space-y-1 overflow-y-auto font-mono text-xs">
        {log.length === 0 && <p className="text-muted-foreground">暂无记录</p>}
        {displayRows(log).map((row, index, rows) =>
          "day" in row ? (
            <div key={row.key} className="py-1 text-center text-muted-foreground">
              —— {row.day} ——
            </div>
          ) : (
            <div key={row.key} className="flex items-start gap-2">
              <span className="text-muted-foreground">{row.time}</span>
              <span
                className={`mt-1 size-2 shrink-0 rounded-full ${KIND_COLOUR[row.kind]} ${
                  index === rows.length - 1 && (row.kind === "progress" || row.kind === "task")
                    ? "animate-pulse"
                    : ""
                }`}
              />
              <span className="min-w-0">
                {row.text}
                {row.detail && <span className="block text-muted-foreground">{row.detail}</span>}
              </span>
            </div>
          ),
        )}
      </div>
      <p className="pt-2 text-xs text-muted-foreground">
        日志只记录连接与运行状态，不包含任务内容、项目路径或文件名。
      </p>
    </Card>
  );
}
