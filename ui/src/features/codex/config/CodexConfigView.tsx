import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ChevronRight, FolderOpen, PencilLine, RefreshCw } from "lucide-react";
import { type ReactNode, useState } from "react";
import {
  Badge,
  Button,
  Card,
  cn,
  CopyButton,
  CopyMarkGroup,
  FeatureHeader,
  FeaturePage,
  Notice,
  ReadFailedNotice,
  Skeleton,
} from "@/controls";
import { revealInFolder } from "@/frame/bridge/system";
import { navigate } from "@/frame/navigation";
import { errorText } from "@/frame/service";
import { formatWindowSize } from "@/features/more/contextWindowSummary";
import { GATEWAY_STATUS_KEY, useGatewayStatus } from "@/features/gateway/commands";
import { servingState } from "@/features/gateway/serving";
import {
  CodexConfigApi,
  CONFIG_SNAPSHOT_KEY,
  type CodexConfigDigest,
  type CodexConfigSnapshot,
  type ConfigFileView,
} from "../commands";
import { OpenConfigEditor } from "./ConfigEditorDialog";
import { DefaultsEditor } from "./DefaultsEditor";
import { ResetSection } from "./ResetSection";
import { codexConfigDiagnostics, fileCopyText } from "./diagnostics";
import { useI18n } from "./texts";
import { useConfigEditor } from "./useConfigEditor";

const COPIED_MS = 1600;

type Translate = ReturnType<typeof useI18n>["t"];

/** A text of the table, or the value itself when it has none. */
function lookUp(t: Translate, key: string, fallback: string): string {
  const text = (t as unknown as (key: string) => string)(key);
  return text === key ? fallback : text;
}

const enumLabel = (t: Translate, group: string, value: string) =>
  lookUp(t, `settings.codexConfig.enum.${group}.${value}`, value);

function Fact({ label, tone, children }: { label: string; tone?: "warning"; children: ReactNode }) {
  return (
    <div className="flex gap-4 py-1.5 text-sm">
      <dt className="w-32 shrink-0 text-muted-foreground">{label}</dt>
      <dd className={cn("min-w-0 break-words", tone === "warning" && "text-warning")}>
        {children}
      </dd>
    </div>
  );
}

function RouteSection({ digest, t }: { digest: CodexConfigDigest; t: Translate }) {
  const { route } = digest;
  const official = route.owner === "official" || !route.providerId;
  const owner = ["desktop", "ccswitch", "official"].includes(route.owner)
    ? lookUp(t, `settings.codexConfig.owner.${route.owner}`, route.owner)
    : route.owner === "web"
      ? t("settings.codexConfig.owner.cli")
      : t("settings.codexConfig.owner.thirdParty");
  const [headline, line] = official
    ? [t("settings.codexConfig.route.official"), t("settings.codexConfig.route.officialDesc")]
    : route.target === "localProxy"
      ? [
          t("settings.codexConfig.route.localProxy"),
          t("settings.codexConfig.route.localProxyDesc", { port: route.localPort ?? "—" }),
        ]
      : [t("settings.codexConfig.route.remote"), route.baseUrl ?? "—"];
  return (
    <Card title={t("settings.codexConfig.section.route")}>
      <div className="space-y-3">
        <div className="flex flex-wrap items-center gap-2">
          <span className="font-medium">{headline}</span>
          <Badge>{owner}</Badge>
        </div>
        <p className="text-xs text-muted-foreground">{line}</p>
        {route.linkDrift.length > 0 && (
          <Notice tone="warning">{t("settings.codexConfig.route.driftNotice")}</Notice>
        )}
        <dl>
          {!official && route.baseUrl && (
            <Fact label={t("settings.codexConfig.fact.baseUrl")}>
              <span className="font-mono text-xs">{route.baseUrl}</span>
            </Fact>
          )}
          {!official && (
            <Fact
              label={t("settings.codexConfig.fact.credential")}
              tone={route.hasBearerToken ? undefined : "warning"}
            >
              {route.hasBearerToken
                ? t("settings.codexConfig.fact.credentialPresent")
                : t("settings.codexConfig.fact.credentialMissing")}
            </Fact>
          )}
          {!official && route.wireApi && (
            <Fact label={t("settings.codexConfig.fact.wireApi")}>{route.wireApi}</Fact>
          )}
          {!official && (
            <Fact label={t("settings.codexConfig.fact.providerSection")}>
              {route.providerId ?? "—"}
            </Fact>
          )}
          <Fact label={t("settings.codexConfig.fact.authMode")}>
            {official
              ? t("settings.codexConfig.fact.authOfficial")
              : route.authMode
                ? enumLabel(t, "authMode", route.authMode)
                : t("settings.codexConfig.fact.authNone")}
          </Fact>
        </dl>
      </div>
    </Card>
  );
}

function catalogText(t: Translate, catalog: NonNullable<CodexConfigDigest["model"]["catalog"]>) {
  if (!catalog.ours) return t("settings.codexConfig.fact.catalogTheirs");
  if (!catalog.readable) return t("settings.codexConfig.fact.catalogUnreadable");
  if (catalog.injected === 0) {
    return t("settings.codexConfig.fact.catalogOursEmpty", { total: catalog.total });
  }
  return catalog.relayLabels.length
    ? t("settings.codexConfig.fact.catalogOurs", {
        injected: catalog.injected,
        relays: catalog.relayLabels.join("、"),
      })
    : t("settings.codexConfig.fact.catalogOursUnnamed", { injected: catalog.injected });
}

function ModelSection({ digest, t }: { digest: CodexConfigDigest; t: Translate }) {
  const { model } = digest;
  const over = model.contextWindow !== null && model.contextWindow > model.billingThreshold;
  return (
    <Card
      title={t("settings.codexConfig.section.model")}
      description={t("settings.codexConfig.section.modelDesc")}
    >
      <dl>
        <DefaultsEditor digest={digest} />
        {model.contextWindow !== null && (
          <Fact
            label={t("settings.codexConfig.fact.contextWindow")}
            tone={over ? "warning" : undefined}
          >
            {formatWindowSize(model.contextWindow)}
            {over && (
              <span className="block text-xs">
                {t("settings.codexConfig.fact.contextWindowOver", {
                  threshold: formatWindowSize(model.billingThreshold),
                })}
              </span>
            )}
          </Fact>
        )}
        {model.autoCompactLimit !== null && (
          <Fact label={t("settings.codexConfig.fact.autoCompact")}>
            {formatWindowSize(model.autoCompactLimit)}
          </Fact>
        )}
        {model.catalog && (
          <Fact
            label={t("settings.codexConfig.fact.catalog")}
            tone={model.catalog.ours && !model.catalog.readable ? "warning" : undefined}
          >
            {catalogText(t, model.catalog)}
          </Fact>
        )}
        {model.approvalPolicy && (
          <Fact label={t("settings.codexConfig.fact.approvalPolicy")}>
            {enumLabel(t, "approval", model.approvalPolicy)}
          </Fact>
        )}
        {model.sandboxMode && (
          <Fact label={t("settings.codexConfig.fact.sandbox")}>
            {enumLabel(t, "sandbox", model.sandboxMode)}
          </Fact>
        )}
        {model.serviceTier && (
          <Fact label={t("settings.codexConfig.fact.serviceTier")}>
            {enumLabel(t, "serviceTier", model.serviceTier)}
            {model.serviceTierIsFaster && (
              <span className="block text-xs text-muted-foreground">
                {t("settings.codexConfig.fact.serviceTierNote")}
              </span>
            )}
          </Fact>
        )}
        {model.disableResponseStorage !== null && (
          <Fact label={t("settings.codexConfig.fact.responseStorage")}>
            {model.disableResponseStorage
              ? t("settings.codexConfig.fact.responseStorageOff")
              : t("settings.codexConfig.fact.responseStorageOn")}
          </Fact>
        )}
      </dl>
    </Card>
  );
}

interface ScopeItem {
  text: string;
  off?: boolean;
  ours?: boolean;
}

function ScopeRow({
  label,
  summary,
  items,
}: {
  label: string;
  summary: string;
  items?: ScopeItem[];
}) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const expandable = !!items?.length;
  return (
    <li className="border-b border-border py-2 last:border-0">
      <button
        type="button"
        disabled={!expandable}
        aria-expanded={expandable ? open : undefined}
        onClick={() => setOpen(!open)}
        className="flex w-full items-center gap-2 text-left text-sm disabled:cursor-default"
      >
        <ChevronRight
          className={cn(
            "size-4 text-muted-foreground transition-transform",
            open && "rotate-90",
            !expandable && "invisible",
          )}
        />
        <span className="flex-1">{label}</span>
        <span className="text-xs text-muted-foreground">{summary}</span>
      </button>
      {open && items && (
        <ul className="ml-6 mt-2 space-y-1 text-xs">
          {items.map((item, index) => (
            <li key={index} className="flex items-center gap-2">
              <span className={cn("break-all font-mono", item.off && "line-through opacity-60")}>
                {item.text}
              </span>
              {item.ours && <Badge tone="primary">{t("settings.codexConfig.scope.byUs")}</Badge>}
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}

function ScopeSection({ digest, t }: { digest: CodexConfigDigest; t: Translate }) {
  const { scope } = digest;
  const count = (n: number) => t("settings.codexConfig.countUnit", { n });
  const managedMcp = scope.mcpServers.filter((server) => server.managed).length;
  const offPlugins = scope.plugins.filter((plugin) => !plugin.enabled).length;
  const toggles = (entries: { name: string; enabled: boolean; managed?: boolean }[]) =>
    entries.map((entry) => ({ text: entry.name, off: !entry.enabled, ours: entry.managed }));
  const others = scope.otherSections.length + scope.otherTopKeys.length;
  return (
    <Card
      title={t("settings.codexConfig.section.scope")}
      description={t("settings.codexConfig.section.scopeDesc")}
    >
      <ul>
        <ScopeRow
          label={t("settings.codexConfig.scope.projects")}
          summary={count(scope.trustedProjects.length)}
          items={scope.trustedProjects.map((project) => ({ text: project.path }))}
        />
        <ScopeRow
          label={t("settings.codexConfig.scope.mcp")}
          summary={
            managedMcp
              ? t("settings.codexConfig.scope.mcpSummary", {
                  n: scope.mcpServers.length,
                  managed: managedMcp,
                })
              : count(scope.mcpServers.length)
          }
          items={scope.mcpServers.map((server) => ({
            text: server.command ? `${server.name} · ${server.command}` : server.name,
            off: !server.enabled,
            ours: server.managed,
          }))}
        />
        <ScopeRow
          label={t("settings.codexConfig.scope.plugins")}
          summary={
            offPlugins
              ? t("settings.codexConfig.scope.pluginsSummary", {
                  n: scope.plugins.length,
                  off: offPlugins,
                })
              : count(scope.plugins.length)
          }
          items={toggles(scope.plugins.map((plugin) => ({ ...plugin, managed: false })))}
        />
        {scope.skills.length > 0 && (
          <ScopeRow
            label={t("settings.codexConfig.scope.skills")}
            summary={count(scope.skills.length)}
            items={toggles(scope.skills)}
          />
        )}
        {scope.features.length > 0 && (
          <ScopeRow
            label={t("settings.codexConfig.scope.features")}
            summary={count(scope.features.length)}
            items={toggles(scope.features.map((feature) => ({ ...feature, managed: false })))}
          />
        )}
        {scope.notify && (
          <ScopeRow label={t("settings.codexConfig.scope.notify")} summary={scope.notify} />
        )}
        {others > 0 && (
          <ScopeRow
            label={t("settings.codexConfig.scope.other")}
            summary={count(others)}
            items={[...scope.otherSections, ...scope.otherTopKeys].map((text) => ({ text }))}
          />
        )}
      </ul>
    </Card>
  );
}

function FileBox({
  name,
  file,
  actions,
}: {
  name: string;
  file: ConfigFileView;
  actions?: ReactNode;
}) {
  const { t } = useI18n();
  const marks = new Map(file.lineMarks.map((mark) => [mark.line, mark.level]));
  const lines = file.content.split("\n");
  if (file.content.endsWith("\n")) lines.pop();
  return (
    <div className="rounded-md border border-border">
      <div className="flex flex-wrap items-center gap-2 border-b border-border px-3 py-2">
        <span className="font-medium">{name}</span>
        {file.truncated && <Badge tone="warning">{t("settings.codexConfig.truncated")}</Badge>}
        <span className="min-w-0 flex-1 truncate font-mono text-xs text-muted-foreground">
          {file.path}
        </span>
        {actions}
        <CopyButton
          value={fileCopyText(file)}
          label={t("settings.codexConfig.copy")}
          copiedMs={COPIED_MS}
          disabled={!file.exists || !file.readable}
        />
      </div>
      <div className="max-h-80 overflow-auto p-2 font-mono text-xs leading-5">
        {!file.exists ? (
          <p className="text-muted-foreground">{t("settings.codexConfig.fileMissing")}</p>
        ) : !file.readable ? (
          <p className="text-destructive">
            {file.error || t("settings.codexConfig.fileUnreadable")}
          </p>
        ) : !file.content ? (
          <p className="text-muted-foreground">{t("settings.codexConfig.fileEmpty")}</p>
        ) : (
          lines.map((line, index) => {
            const mark = marks.get(index + 1);
            return (
              <div
                key={index}
                data-mark={mark}
                className={cn(
                  "flex gap-3 whitespace-pre",
                  mark === "expected" && "bg-success/10 text-success",
                  mark === "mismatch" && "bg-destructive/10 text-destructive",
                )}
              >
                <span className="w-8 shrink-0 select-none text-right text-muted-foreground">
                  {index + 1}
                </span>
                <span>{line || " "}</span>
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}

function RawSection({ snapshot, onEdit }: { snapshot: CodexConfigSnapshot; onEdit(): void }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  return (
    <Card>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className="flex w-full items-center gap-2 text-left font-medium"
      >
        <ChevronRight className={cn("size-4 transition-transform", open && "rotate-90")} />
        {t("settings.codexConfig.section.raw")}
      </button>
      {open && (
        <div className="mt-4 space-y-4">
          <div>
            <h3 className="mb-2 text-xs font-medium text-muted-foreground">
              {t("settings.codexConfig.envTitle")}
            </h3>
            <table className="w-full text-xs">
              <tbody>
                {snapshot.env.map((entry) => (
                  <tr
                    key={entry.key}
                    className={cn(
                      "border-b border-border last:border-0",
                      entry.level === "mismatch" && "text-destructive",
                    )}
                  >
                    <td className="py-1 pr-4 font-mono">{entry.key}</td>
                    <td className="break-all py-1 font-mono">
                      {entry.set ? (entry.value ?? "") : t("settings.codexConfig.envUnset")}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          <FileBox
            name="config.toml"
            file={snapshot.config}
            actions={
              <>
                <Button
                  variant="ghost"
                  size="small"
                  icon={FolderOpen}
                  onClick={() => void revealInFolder(snapshot.config.path)}
                >
                  {t("settings.codexConfig.openFolder")}
                </Button>
                <Button variant="outline" size="small" icon={PencilLine} onClick={onEdit}>
                  {t("settings.codexConfig.editor.action")}
                </Button>
              </>
            }
          />
          <FileBox name="auth.json" file={snapshot.auth} />
          <p className="text-xs text-muted-foreground">{t("settings.codexConfig.maskHint")}</p>
        </div>
      )}
    </Card>
  );
}

interface CodexConfigViewProps {
  /** Switches the service off, which takes our entries out; resolves to false when that failed. */
  onResetToOfficial?: () => Promise<boolean>;
  resetBusy?: boolean;
}

/** What Codex's configuration on this machine means, with its files in masked form. */
export function CodexConfigView({ onResetToOfficial, resetBusy = false }: CodexConfigViewProps) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const snapshot = useQuery({
    queryKey: CONFIG_SNAPSHOT_KEY,
    queryFn: CodexConfigApi.readConfigSnapshot,
  });
  const gateway = useGatewayStatus();
  const editor = useConfigEditor();
  const data = snapshot.data;
  const serving = servingState(data?.baseUrl, gateway.data);
  const refreshing = snapshot.isFetching || gateway.isFetching;

  const refresh = () => {
    void queryClient.invalidateQueries({ queryKey: CONFIG_SNAPSHOT_KEY });
    void queryClient.invalidateQueries({ queryKey: GATEWAY_STATUS_KEY });
  };

  // One "copied" mark for everything: the last copy has it.
  return (
    <CopyMarkGroup>
      <FeaturePage>
        <FeatureHeader
          title={t("settings.codexConfig.title")}
          onBack={() => navigate("connection")}
          description={t("settings.codexConfig.modalDesc")}
          actions={
            <>
              <Button
                variant="outline"
                icon={RefreshCw}
                busy={refreshing}
                disabled={refreshing}
                onClick={refresh}
              >
                {t("settings.codexConfig.refresh")}
              </Button>
              <CopyButton
                text
                copiedMs={COPIED_MS}
                value={data ? codexConfigDiagnostics(data, serving) : ""}
                label={t("settings.codexConfig.copyAll")}
                disabled={!data}
              />
            </>
          }
        />
        {snapshot.isPending ? (
          <div className="space-y-4">
            <Skeleton className="h-14" />
            <Skeleton className="h-40" />
            <Skeleton className="h-40" />
          </div>
        ) : snapshot.isError || !data ? (
          <ReadFailedNotice message={errorText(snapshot.error)} onRetry={refresh} />
        ) : (
          <>
            {data.managedStatus.level === "ok" && serving === "serving" ? (
              <Notice tone="success">{t("settings.codexConfig.status.ok")}</Notice>
            ) : (
              <Notice tone="error">{t("settings.codexConfig.status.error")}</Notice>
            )}
            {data.digest.parsed ? (
              <>
                <RouteSection digest={data.digest} t={t} />
                <ModelSection digest={data.digest} t={t} />
                <ScopeSection digest={data.digest} t={t} />
              </>
            ) : (
              <Notice tone="warning">{t("settings.codexConfig.unparsed")}</Notice>
            )}
            <RawSection snapshot={data} onEdit={() => void editor.open()} />
            {onResetToOfficial && data.digest.parsed && (
              <ResetSection
                reset={data.digest.reset}
                busy={resetBusy}
                onReset={onResetToOfficial}
                onDone={() => void snapshot.refetch()}
              />
            )}
          </>
        )}
        <OpenConfigEditor editor={editor} />
      </FeaturePage>
    </CopyMarkGroup>
  );
}
