import { useMutation, useQueryClient } from "@tanstack/react-query";
import { CheckCircle2, Gift, Ticket, Users, Wallet } from "lucide-react";
import { type ReactNode, useState } from "react";
import { Button, Input, MenuItem, ModalDialog } from "@/controls";
import { CreditAmountInText, formatYuan, planDisplayName } from "@/frame/credits";
import { formatShortDateTime } from "@/frame/dates";
import { openDialog } from "@/frame/dialogs";
import { errorText, serviceKeys } from "@/frame/service";
import { apiRequest } from "@/frame/service/client";
import { holding, isRecord, isText, optional } from "@/frame/service/shapes";
import { useSelectedWorkspaceId } from "@/frame/session/workspace";
import { useI18n } from "./texts";

interface RedeemContent {
  kind: "redeem";
  type: "wallet" | "plan" | "team_wallet" | "team_seat" | string;
  amountFen?: number;
  planName?: string;
  seatCount?: number;
  workspaceName?: string;
  alignedToCurrentTerm?: boolean;
  seatExpiresAt?: string;
  expiresAt?: string | null;
}

interface GiftContent {
  kind: "gift";
  gift: { kind: "trial" | "credit"; planName?: string; fen?: number };
  alreadyClaimed?: boolean;
}

type Content = RedeemContent | GiftContent;

/** What a code holds, as the dialog shows it: a plan's name is shown trimmed. */
const isContent = (value: unknown) =>
  isRecord(value) &&
  (value.kind === "gift"
    ? isRecord(value.gift) && optional(isText)(value.gift.planName)
    : optional(isText)(value.planName));

const post = <T,>(path: string, code: string, part: string) =>
  apiRequest<T>(path, { method: "POST", body: { code }, accepts: holding(part, isContent) });

export const redeemApi = {
  preview: (code: string) =>
    post<{ preview: Content }>("/api/billing/redeem/preview", code, "preview").then(
      ({ preview }) => preview,
    ),
  redeem: (code: string) =>
    post<{ result: Content }>("/api/billing/redeem", code, "result").then(({ result }) => result),
};

const REFRESHED = [
  serviceKeys.account,
  serviceKeys.accountOverview,
  ["redeem-records"],
  ["team-workspace-billing"],
];

/** Asks the service what a code holds, shows it, and redeems it on confirmation. */
export function RedeemDialog({ onClose }: { onClose(): void }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const [code, setCode] = useState("");
  const space = useSelectedWorkspaceId();
  const [read, setRead] = useState<{ content: Content; space: string } | null>(null);
  // The service redeems into the space selected when it is asked: what it said a code holds in one
  // space is not confirmed in another.
  const preview = read?.space === space ? read.content : null;
  const [result, setResult] = useState<Content | null>(null);
  const check = useMutation({
    mutationFn: async (code: string) => ({ content: await redeemApi.preview(code), space }),
    onSuccess: setRead,
  });
  const redeem = useMutation({
    mutationFn: redeemApi.redeem,
    onSuccess: (answer) => {
      setResult(answer);
      for (const queryKey of REFRESHED) void queryClient.invalidateQueries({ queryKey });
    },
  });
  const running = check.isPending || redeem.isPending;
  const trimmed = code.trim();
  const error = check.error ?? redeem.error;
  const errorLine = error && (
    <p role="alert" className="text-center text-xs text-destructive">
      {errorText(error)}
    </p>
  );
  const done = (
    <Button className="w-full" onClick={onClose}>
      {t("common.done")}
    </Button>
  );

  let body: ReactNode;
  if (result) {
    body = (
      <div className="flex flex-col items-center gap-3 py-2 text-center">
        <CheckCircle2 className="size-10 text-success" aria-hidden />
        <ResultLine content={result} />
        {done}
      </div>
    );
  } else if (preview?.kind === "gift" && preview.alreadyClaimed) {
    body = (
      <div className="space-y-3">
        <p className="rounded-lg border bg-muted/50 p-4 text-center text-sm">
          {t("redeem.claimed")}
        </p>
        {done}
      </div>
    );
  } else if (preview) {
    body = (
      <div className="space-y-3">
        <p className="text-xs text-muted-foreground">{t("redeem.contents")}</p>
        <div className="rounded-lg border bg-muted/40 p-4">
          <ContentBox content={preview} />
        </div>
        <p className="text-center font-mono tracking-[0.2em]">{trimmed}</p>
        {errorLine}
        <div className="flex gap-2">
          <Button
            variant="outline"
            className="flex-1"
            disabled={running}
            onClick={() => {
              setRead(null);
              check.reset();
              redeem.reset();
            }}
          >
            {t("redeem.again")}
          </Button>
          <Button
            className="flex-1"
            busy={redeem.isPending}
            disabled={running}
            onClick={() => {
              check.reset();
              redeem.mutate(trimmed);
            }}
          >
            {redeem.isPending ? t("redeem.redeeming") : t("redeem.confirm")}
          </Button>
        </div>
      </div>
    );
  } else {
    const submit = () => {
      if (!trimmed || running) return;
      redeem.reset();
      check.mutate(trimmed);
    };
    body = (
      <div className="space-y-3">
        <p className="text-sm text-muted-foreground">{t("redeem.intro")}</p>
        <Input
          data-autofocus
          aria-label={t("redeem.placeholder")}
          placeholder={t("redeem.placeholder")}
          spellCheck={false}
          className="text-center font-mono"
          value={code}
          onChange={(event) => setCode(event.target.value.toUpperCase())}
          onKeyDown={(event) => event.key === "Enter" && submit()}
        />
        {errorLine}
        <Button
          className="w-full"
          busy={check.isPending}
          disabled={!trimmed || running}
          onClick={submit}
        >
          {check.isPending ? t("redeem.checking") : t("redeem.check")}
        </Button>
      </div>
    );
  }
  return (
    <ModalDialog title={t("redeem.title")} ariaLabel={t("redeem.title")} onClose={onClose}>
      {body}
    </ModalDialog>
  );
}

function ContentBox({ content }: { content: Content }) {
  const { t } = useI18n();
  if (content.kind === "gift") {
    const { gift } = content;
    return (
      <div className="flex items-start gap-3">
        <Gift className="mt-0.5 size-5 text-primary" aria-hidden />
        <div className="space-y-1 text-sm">
          {gift.kind === "trial" ? (
            <p className="font-medium">
              {t("redeem.trial", { name: planDisplayName(gift.planName) })}
            </p>
          ) : (
            <>
              <p className="font-medium">
                <CreditAmountInText
                  text={t("redeem.credit", { amount: "{amount}" })}
                  fen={gift.fen ?? 0}
                />
              </p>
              <p className="text-xs text-muted-foreground">{t("redeem.creditNote")}</p>
            </>
          )}
        </div>
      </div>
    );
  }
  const type = ["plan", "team_wallet", "team_seat"].includes(content.type)
    ? content.type
    : "wallet";
  const Icon = type === "team_seat" ? Users : type === "plan" ? Ticket : Wallet;
  const value =
    type === "plan"
      ? t("redeem.planValue", { name: planDisplayName(content.planName) })
      : type === "team_seat"
        ? t("redeem.seatValue", {
            name: planDisplayName(content.planName),
            count: content.seatCount ?? 0,
          })
        : t("redeem.amountValue", { amount: formatYuan(content.amountFen ?? 0) });
  return (
    <div className="flex items-start gap-3">
      <Icon className="mt-0.5 size-5 text-primary" aria-hidden />
      <div className="space-y-1 text-sm">
        <p className="text-xs text-muted-foreground">{t(`redeem.type.${type as "wallet"}`)}</p>
        <p className="font-medium">{value}</p>
        {(type === "team_wallet" || type === "team_seat") && (
          <p className="text-xs text-muted-foreground">
            {t("redeem.team", { name: content.workspaceName ?? "" })}
          </p>
        )}
        {type === "team_seat" && <SeatExpiry content={content} />}
        <p className="text-xs text-muted-foreground">
          {content.expiresAt
            ? t("redeem.codeExpires", { time: formatShortDateTime(content.expiresAt) })
            : t("redeem.forever")}
        </p>
      </div>
    </div>
  );
}

function SeatExpiry({ content }: { content: RedeemContent }) {
  const { t } = useI18n();
  if (!content.seatExpiresAt) return null;
  const time = formatShortDateTime(content.seatExpiresAt);
  return (
    <p className="text-xs text-muted-foreground">
      {content.alignedToCurrentTerm
        ? t("redeem.aligned", { time })
        : t("redeem.seatExpires", { time })}
    </p>
  );
}

function ResultLine({ content }: { content: Content }) {
  const { t } = useI18n();
  if (content.kind === "gift") {
    if (content.gift.kind === "trial") {
      return <p>{t("redeem.doneTrial", { name: planDisplayName(content.gift.planName) })}</p>;
    }
    return (
      <p>
        <CreditAmountInText
          text={t("redeem.doneCredit", { amount: "{amount}" })}
          fen={content.gift.fen ?? 0}
        />
      </p>
    );
  }
  const team = content.workspaceName ?? "";
  const line =
    content.type === "plan"
      ? t("redeem.donePlan", { name: planDisplayName(content.planName) })
      : content.type === "team_wallet"
        ? t("redeem.doneTeamWallet", { team, amount: formatYuan(content.amountFen ?? 0) })
        : content.type === "team_seat"
          ? t("redeem.doneTeamSeat", { team, count: content.seatCount ?? 0 })
          : t("redeem.doneWallet", { amount: formatYuan(content.amountFen ?? 0) });
  return (
    <>
      <p className="font-medium">{line}</p>
      {content.type === "team_seat" && <SeatExpiry content={content} />}
    </>
  );
}

/** The account menu's entry. */
export function RedeemMenuItem() {
  const { t } = useI18n();
  return (
    <MenuItem icon={Ticket} onSelect={() => openDialog(RedeemDialog)}>
      {t("redeem.menu")}
    </MenuItem>
  );
}
