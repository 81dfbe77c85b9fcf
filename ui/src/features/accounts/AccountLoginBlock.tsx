import { KeyRound, RefreshCw } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Button, Notice, Spinner } from "@/controls";
import { ProxySelector } from "@/features/network/ProxySelector";
import { copyText } from "@/frame/clipboard";
import { openExternalUrl } from "@/frame/externalUrl";
import { reportFailure } from "@/frame/service";
import {
  type AccountProvider,
  type AccountStatus,
  type LoginTicket,
  PROVIDER_NAMES,
  providerAccountSession,
  type SavedRelay,
} from "./commands";
import { LoginFlow } from "./loginFlow";
import { QuotaPanel, useQuotaRenewed } from "./Quota";
import { useI18n } from "./texts";

interface AccountLoginBlockProps {
  provider: AccountProvider;
  /** The name typed in the editor, for a new relay. */
  name: string;
  /** The relay whose account is signed in again. */
  serviceId?: string;
  disabled?: boolean;
  onSaved(relay: SavedRelay): void;
  onBusyChange(busy: boolean): void;
}

const failureText = (error: unknown) => reportFailure(error, { path: "oauth.login" });

/** Signs a ChatGPT account in by device code, for a new relay or for one that lapsed. */
export function AccountLoginBlock(props: AccountLoginBlockProps) {
  const { t } = useI18n();
  const { provider, serviceId } = props;
  const [ticket, setTicket] = useState<LoginTicket | null>(null);
  const [status, setStatus] = useState<AccountStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [proxyBusy, setProxyBusy] = useState(false);
  const [copied, setCopied] = useState<"copied" | "failed" | null>(null);
  const flow = useRef<LoginFlow | null>(null);
  const quotaRenewed = useQuotaRenewed();
  const busyChange = useRef(props.onBusyChange);
  busyChange.current = props.onBusyChange;

  useEffect(() => {
    if (!serviceId) return;
    let current = true;
    const session = providerAccountSession();
    session.status(serviceId).then(
      (answer) => current && setStatus(answer),
      (failure) => current && setError(failureText(failure)),
    );
    return () => void (current = false);
  }, [serviceId]);

  function cancel() {
    flow.current?.cancel();
    flow.current = null;
    setTicket(null);
    setCopied(null);
    setStarting(false);
    busyChange.current(false);
  }
  useEffect(() => () => flow.current?.cancel(), []);

  async function start() {
    cancel();
    setError(null);
    setStarting(true);
    busyChange.current(true);
    try {
      const session = providerAccountSession();
      const started = new LoginFlow(session, {
        ticket(next) {
          setTicket(next);
          setStarting(false);
        },
        saved(relay) {
          flow.current = null;
          setTicket(null);
          busyChange.current(false);
          if (serviceId) quotaRenewed(serviceId);
          props.onSaved(relay);
        },
        failed(failure) {
          if (flow.current !== started) return;
          cancel();
          setError(failureText(failure));
        },
      });
      flow.current = started;
      await started.start(provider, props.name.trim(), serviceId);
    } catch (failure) {
      cancel();
      setError(failureText(failure));
    }
  }

  async function refresh() {
    if (!serviceId) return;
    setStarting(true);
    setError(null);
    busyChange.current(true);
    try {
      setStatus(await providerAccountSession().status(serviceId, true));
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setStarting(false);
      busyChange.current(false);
    }
  }

  if (provider !== "chatgpt") return <Notice tone="neutral">{t("oauth.retired")}</Notice>;
  const locked = !!props.disabled || starting || proxyBusy;
  const displayName = PROVIDER_NAMES[provider];

  return (
    <div className="space-y-4">
      <p className="font-medium">
        {displayName} · {t("oauth.accountLogin")}
      </p>
      <Notice tone="warning">
        <p className="font-medium">{t("oauth.networkTitle")}</p>
        <p>{t("oauth.networkDesc")}</p>
        <p>{t("oauth.networkRisk", { provider: displayName })}</p>
        <div className="pt-2">
          <ProxySelector disabled={!!ticket} onBusyChange={setProxyBusy} />
        </div>
      </Notice>
      <p className="text-xs text-muted-foreground">{t("oauth.privacy")}</p>
      {status && (
        <p className="text-sm">
          {status.label} · {status.needsLogin ? t("oauth.needsLogin") : t("oauth.connected")}
        </p>
      )}
      {ticket ? (
        <div className="space-y-3 rounded-lg border p-4">
          <p>{t("oauth.enterCode")}</p>
          <p className="select-all text-center font-mono text-2xl tracking-[0.3em]">
            {ticket.userCode}
          </p>
          <p className="text-xs text-muted-foreground">{t("oauth.manualOpen")}</p>
          <p className="select-all break-all font-mono text-xs">{ticket.verificationUri}</p>
          <div className="flex gap-2">
            <Button
              onClick={() =>
                openExternalUrl(ticket.verificationUri).catch((failure) =>
                  setError(failureText(failure)),
                )
              }
            >
              {t("oauth.openBrowser")}
            </Button>
            <Button
              variant="outline"
              onClick={async () => {
                const login = flow.current;
                const done = await copyText(ticket.verificationUri);
                if (login && flow.current === login) setCopied(done ? "copied" : "failed");
              }}
            >
              {copied === "copied" ? t("oauth.linkCopied") : t("oauth.copyLink")}
            </Button>
            <Button variant="ghost" onClick={cancel}>
              {t("oauth.cancelLogin")}
            </Button>
          </div>
          {copied === "copied" && (
            <p className="text-xs text-muted-foreground">{t("oauth.linkCopiedHint")}</p>
          )}
          {copied === "failed" && (
            <p className="text-xs text-destructive">{t("oauth.copyLinkFailed")}</p>
          )}
          <p className="flex items-center gap-2 text-sm text-muted-foreground">
            <Spinner /> {t("oauth.waiting")}
          </p>
        </div>
      ) : (
        <div className="flex gap-2">
          <Button icon={KeyRound} busy={starting} disabled={locked} onClick={start}>
            {serviceId ? t("oauth.loginAgain") : t("oauth.loginAdd")}
          </Button>
          {serviceId && (
            <Button variant="outline" icon={RefreshCw} disabled={locked} onClick={refresh}>
              {t("oauth.refresh")}
            </Button>
          )}
        </div>
      )}
      {error && (
        <p role="alert" className="text-sm text-destructive">
          {error}
        </p>
      )}
      {serviceId && status && !status.needsLogin && !ticket && !starting && (
        <QuotaPanel serviceId={serviceId} disabled={props.disabled} />
      )}
    </div>
  );
}
