import { useQueryClient } from "@tanstack/react-query";
import { RefreshCw } from "lucide-react";
import { Button, Card, CopyButton, Notice } from "@/controls";
import { product } from "@/frame/bridge";
import { useRouteView } from "@/frame/routes";
import { serviceKeys, useAccountOverview } from "@/frame/service";
import { codexCliQuery } from "@/features/codex/host";
import { service, useService } from "@/features/service/service";
import { CheckRow } from "./CheckRow";
import {
  appProxyText,
  linkFacts,
  selfCheckDiagnostics,
  selfCheckRows,
  switchTarget,
  systemProxyText,
} from "./selfCheck";
import { useSelfCheck } from "./useSelfCheck";

const PAC_NOTE =
  "开启「使用系统代理」后，本地高速通道会按系统 PAC 规则连接；自动配置解析失败时停止请求。请以本页的实际连接检测结果为准。";

interface SelfCheckCardProps {
  /** Absent when the user may not recharge. */
  recharge?: () => void;
}

/** Tests, with the machine's real configuration, whether Codex can reach the service. */
export function SelfCheckCard({ recharge }: SelfCheckCardProps) {
  const config = useService((state) => state.config);
  const routes = useRouteView();
  const queryClient = useQueryClient();
  // The whole view is looked at again: the environment above and ChatGPT's status below too.
  const recheck = () => {
    for (const queryKey of [
      ["codex-app"],
      ["dev-tools-status"],
      // The CLI row reads the CLI's own status.
      codexCliQuery.queryKey,
      ["codex-config-snapshot"],
      ["codex-proxy-status"],
      serviceKeys.upstreamStatus,
    ]) {
      void queryClient.invalidateQueries({ queryKey });
    }
    void check.run();
  };
  const check = useSelfCheck(config, () => service.refreshRelayKey());
  const overview = useAccountOverview();
  const funds = {
    subscriptionActive: overview.data?.subscription?.active === true,
    balanceFen: overview.data?.account?.balance.amountFen ?? null,
    failed: overview.isError,
  };
  const rows = selfCheckRows({
    results: check.results,
    running: check.running,
    hasApiKey: !!config?.apiKey,
    funds,
    keyError: check.keyError,
  });
  const target = switchTarget(routes);
  const outcome = check.results.outcome;
  const facts = linkFacts(check.results);
  const allPassed = rows.every((row) => row.state === "ok");
  const pac =
    rows[4]?.state === "fail" && check.results.systemProxy?.probed && check.results.systemProxy.pac;
  const coverage = !outcome
    ? null
    : !outcome.viaProxy
      ? "本次自检未经过本地高速通道(当前未启用高速模式或服务未运行),当前工具实际使用的链路可能与此不同。"
      : facts.drift.length || facts.gatewayGone || facts.portDrift || facts.foreignOwner
        ? "本次自检经过了本地高速通道，但当前工具可能使用了另一处配置，两者未必是同一条链路。"
        : "本次自检已覆盖本地高速通道,与当前工具实际使用的链路完全一致。";

  return (
    <Card
      title="连接自检"
      description="使用本机配置实测一次，确认连接是否正常。"
      actions={
        <Button
          variant="outline"
          icon={RefreshCw}
          busy={check.running}
          disabled={check.running}
          onClick={recheck}
        >
          {check.running ? "检测中…" : "重新检测"}
        </Button>
      }
    >
      {!check.ran && !check.running ? (
        <p className="text-xs text-muted-foreground">
          尚未运行连接自检。点击“重新检测”检查当前线路和模型连接。
        </p>
      ) : (
        <div className="space-y-3">
          <ul>
            {rows.map((row) => (
              <CheckRow
                key={row.label}
                state={row.state}
                label={row.label}
                hint={row.hint}
                actions={
                  row.action === "refreshKey" ? (
                    <Button
                      variant="outline"
                      size="small"
                      busy={check.refreshing}
                      disabled={check.running}
                      onClick={() => void check.run(true)}
                    >
                      {check.refreshing ? "正在刷新…" : "刷新密钥"}
                    </Button>
                  ) : row.action === "recharge" && recharge ? (
                    <Button variant="outline" size="small" onClick={recharge}>
                      去充值
                    </Button>
                  ) : row.action === "switchRoute" && target ? (
                    <Button
                      variant="outline"
                      size="small"
                      disabled={check.running}
                      onClick={() => void check.switchRoute(target.id)}
                    >
                      {`切换到${target.name}`}
                    </Button>
                  ) : null
                }
              />
            ))}
          </ul>
          {check.error && <Notice tone="error">{check.error}</Notice>}
          {check.keyError && rows[2]?.state !== "fail" && (
            <Notice tone="error">{check.keyError}</Notice>
          )}
          {check.ran && !check.running && (
            <div className="space-y-2 text-xs text-muted-foreground">
              {allPassed && (
                <Notice tone="success" title="全部通过,当前工具已可正常使用 🎉">
                  若当前工具仍无法正常使用,请点击下方「复制诊断信息」并发送给客服,我们可据此快速定位。
                </Notice>
              )}
              {pac && (
                <Notice tone="warning" title="本机启用了自动代理配置(PAC)">
                  {PAC_NOTE}
                </Notice>
              )}
              {coverage && (
                <>
                  <p>{coverage}</p>
                  <p>本应用连接：{appProxyText(check.results.appProxyMode)}</p>
                  <p>系统代理:{systemProxyText(check.results.systemProxy)}</p>
                </>
              )}
              <CopyButton
                text
                copiedMs={2000}
                label="复制诊断信息"
                value={selfCheckDiagnostics(product.version, rows, check.results, routes)}
              />
            </div>
          )}
        </div>
      )}
    </Card>
  );
}
