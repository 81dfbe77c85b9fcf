import { useMutation, useQuery, useQueryClient, type UseQueryResult } from "@tanstack/react-query";
import { Check } from "lucide-react";
import { type ReactNode, useState } from "react";
import {
  Badge,
  Button,
  Card,
  CopyButton,
  FeatureHeader,
  FeaturePage,
  LoadingLine,
  Notice,
  ReadFailedNotice,
  Segmented,
  Tabs,
} from "@/controls";
import { product } from "@/frame/bridge";
import { formatInteger, formatYuan } from "@/frame/credits";
import { formatShortDateTime } from "@/frame/dates";
import { useFeatureDraft } from "@/frame/navigation";
import { errorText } from "@/frame/service";
import {
  type DistributorInfo,
  distributorApi,
  type InviteCodes,
  invitationText,
  ratePercent,
  useDistributorInfo,
} from "./api";
import { useI18n } from "./texts";

const welcomeUrl = () => new URL("/welcome", product.service.siteOrigin).href;
type Filter = "all" | "unused" | "used";
type CodeTab = "permanent" | "single";

export function DistributorPage() {
  return <DistributorView info={useDistributorInfo().data} />;
}

export function DistributorView({ info }: { info: DistributorInfo | undefined }) {
  if (!info?.isDistributor) return null;
  return <Distributor info={info} />;
}

/** A list read from the service: loading, failed with a retry, empty, or its rows. */
function Loaded<Data>({
  query,
  isEmpty,
  empty,
  children,
}: {
  query: UseQueryResult<Data>;
  isEmpty(data: Data): boolean;
  empty: string;
  children(data: Data): ReactNode;
}) {
  if (query.isPending) return <LoadingLine />;
  if (query.isError) return <ReadFailedNotice onRetry={() => void query.refetch()} />;
  if (isEmpty(query.data)) return <p className="text-sm text-muted-foreground">{empty}</p>;
  return children(query.data);
}

function Distributor({ info }: { info: DistributorInfo }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const codes = useQuery({ queryKey: ["distributor-codes"], queryFn: distributorApi.codes });
  const downlines = useQuery({
    queryKey: ["distributor-downlines"],
    queryFn: distributorApi.downlines,
  });
  const settlements = useQuery({
    queryKey: ["distributor-settlements"],
    queryFn: distributorApi.settlements,
  });
  const generate = useMutation({
    mutationFn: distributorApi.generate,
    onSuccess: () => queryClient.invalidateQueries({ queryKey: ["distributor-codes"] }),
  });
  useFeatureDraft(false, generate.isPending);
  const [tab, setTab] = useState<CodeTab>("permanent");
  const [preview, setPreview] = useState(false);
  const rate = ratePercent(info.commissionRate);
  const earnings = info.earnings ?? { pendingFen: 0, settledFen: 0, boundUsers: 0 };
  // One call makes both kinds of code; its failure belongs to the tab whose button asked for it.
  const generateError = generate.error && generate.variables === tab && (
    <p role="alert" className="text-xs text-destructive">
      {errorText(generate.error)}
    </p>
  );

  return (
    <FeaturePage>
      <FeatureHeader title={t("distributor.title")} description={t("distributor.desc")} />
      <Notice tone="neutral">{t("distributor.note")}</Notice>
      <div className="grid gap-3 sm:grid-cols-4">
        {[
          [t("distributor.pending"), formatYuan(earnings.pendingFen)],
          [t("distributor.settled"), formatYuan(earnings.settledFen)],
          [t("distributor.bound"), formatInteger(earnings.boundUsers)],
          [t("distributor.rate"), `${rate}%`],
        ].map(([label, value]) => (
          <div key={label} className="surface p-4">
            <p className="text-xs text-muted-foreground">{label}</p>
            <p className="mt-1 text-xl font-semibold tabular-nums">{value}</p>
          </div>
        ))}
      </div>
      <Card>
        <Tabs
          aria-label={t("distributor.codes")}
          value={tab}
          options={[
            { value: "permanent", label: t("distributor.permanentTab") },
            { value: "single", label: t("distributor.singleTab") },
          ]}
          onChange={(next) => setTab(next as CodeTab)}
        >
          <div className="space-y-3 text-sm">
            {tab === "permanent" ? (
              <>
                <p className="text-muted-foreground">{t("distributor.permanentHint")}</p>
                {codes.isSuccess && !codes.data.permanentCode && (
                  <Button busy={generate.isPending} onClick={() => generate.mutate("permanent")}>
                    {generate.isPending
                      ? t("distributor.generating")
                      : t("distributor.generatePermanent")}
                  </Button>
                )}
                {generateError}
                <Loaded
                  query={codes}
                  isEmpty={(data) => !data.permanentCode}
                  empty={t("distributor.noPermanent")}
                >
                  {({ permanentCode }) => (
                    <div className="flex flex-wrap items-center gap-3 rounded-lg border p-3">
                      <span className="font-mono text-lg tracking-widest">
                        {permanentCode!.code}
                      </span>
                      <Badge tone="success">{t("distributor.forever")}</Badge>
                      <span className="text-xs text-muted-foreground">
                        {t("distributor.usedBy", { n: permanentCode!.usedCount })}
                      </span>
                      <span className="ml-auto">
                        <InviteCopy code={permanentCode!.code} />
                      </span>
                    </div>
                  )}
                </Loaded>
              </>
            ) : (
              <>
                <p className="text-muted-foreground">{t("distributor.singleHint")}</p>
                <Button
                  busy={generate.isPending}
                  disabled={!codes.isSuccess}
                  onClick={() => generate.mutate("single")}
                >
                  {generate.isPending
                    ? t("distributor.generating")
                    : t("distributor.generateSingle")}
                </Button>
                {generateError}
                <Loaded
                  query={codes}
                  isEmpty={(data) => data.codes.length === 0}
                  empty={t("distributor.noCodes")}
                >
                  {(data) => <SingleCodes codes={data.codes} />}
                </Loaded>
              </>
            )}
          </div>
        </Tabs>
        <Button variant="link" size="small" onClick={() => setPreview(!preview)}>
          {t("distributor.preview")}
        </Button>
        {preview && (
          <pre className="whitespace-pre-wrap rounded-lg bg-muted/60 p-3 text-xs">
            {invitationText(t("distributor.previewCode"), welcomeUrl())}
          </pre>
        )}
        <details className="text-sm">
          <summary className="cursor-pointer font-medium">{t("distributor.rules")}</summary>
          <div className="mt-2 space-y-1.5 text-muted-foreground">
            <p>{t("distributor.rulesIntro")}</p>
            {[
              t("distributor.ruleNew", { days: info.newAccountWindowDays ?? 0 }),
              t("distributor.ruleNotInvited"),
              t("distributor.ruleNoRecharge"),
            ].map((line) => (
              <p key={line} className="flex gap-2">
                <Check className="mt-0.5 size-4 text-success" aria-hidden />
                {line}
              </p>
            ))}
            <p>{t("distributor.ruleOthers")}</p>
            <p>{t("distributor.ruleSelf")}</p>
            <p>{t("distributor.ruleRate", { rate })}</p>
            <p>{t("distributor.ruleMonthly")}</p>
          </div>
        </details>
      </Card>
      <Card title={t("distributor.invited")} description={t("distributor.invitedDesc")}>
        <Loaded
          query={downlines}
          isEmpty={(data) => data.downlines.length === 0}
          empty={t("distributor.noInvited")}
        >
          {(data) => (
            <ul className="divide-y">
              {data.downlines.map((user) => (
                <li
                  key={`${user.maskedPhone}-${user.boundAt}`}
                  className="flex items-center gap-3 py-2 text-sm"
                >
                  <span className="flex-1 tabular-nums">{user.maskedPhone}</span>
                  <Badge tone={user.hasPaid ? "success" : "neutral"}>
                    {t(user.hasPaid ? "distributor.paid" : "distributor.unpaid")}
                  </Badge>
                  <span className="text-xs text-muted-foreground">
                    {formatShortDateTime(user.boundAt)}
                  </span>
                </li>
              ))}
            </ul>
          )}
        </Loaded>
      </Card>
      <Card title={t("distributor.settlements")}>
        <Loaded
          query={settlements}
          isEmpty={(data) => data.settlements.length === 0}
          empty={t("distributor.noSettlements")}
        >
          {(data) => (
            <ul className="divide-y">
              {data.settlements.map((row) => (
                <li key={row.id} className="flex items-center gap-3 py-2 text-sm">
                  <span className="flex-1">{row.periodMonth}</span>
                  <span className="tabular-nums">{formatYuan(row.amountFen)}</span>
                  <Badge tone={row.status === "paid" ? "success" : "warning"}>
                    {t(
                      row.status === "paid"
                        ? "distributor.settlementPaid"
                        : "distributor.settlementPending",
                    )}
                  </Badge>
                  {row.status === "paid" && row.paidAt && (
                    <span className="text-xs text-muted-foreground">
                      {formatShortDateTime(row.paidAt)}
                    </span>
                  )}
                </li>
              ))}
            </ul>
          )}
        </Loaded>
      </Card>
    </FeaturePage>
  );
}

function InviteCopy({ code }: { code: string }) {
  const { t } = useI18n();
  return (
    <CopyButton value={invitationText(code, welcomeUrl())} label={t("distributor.copy")} text />
  );
}

/** The single-use codes, filtered by whether they have been used. */
function SingleCodes({ codes }: { codes: InviteCodes["codes"] }) {
  const { t } = useI18n();
  const [filter, setFilter] = useState<Filter>("unused");
  const unused = codes.filter(({ status }) => status === "active");
  const used = codes.filter(({ status }) => status === "redeemed");
  const shown = filter === "all" ? codes : filter === "unused" ? unused : used;
  return (
    <>
      <Segmented
        aria-label={t("distributor.filter")}
        value={filter}
        options={[
          { value: "all", label: t("distributor.filter.all", { count: codes.length }) },
          { value: "unused", label: t("distributor.filter.unused", { count: unused.length }) },
          { value: "used", label: t("distributor.filter.used", { count: used.length }) },
        ]}
        onChange={(next) => setFilter(next as Filter)}
      />
      {shown.length === 0 ? (
        <p className="text-muted-foreground">
          {t(filter === "used" ? "distributor.noneUsed" : "distributor.noneUnused")}
        </p>
      ) : (
        <ul className="divide-y rounded-lg border">
          {shown.map((code) => (
            <li key={code.id} className="flex items-center gap-3 px-3 py-2">
              <span className="flex-1 font-mono tracking-wider">{code.code}</span>
              {code.status === "redeemed" ? (
                <Badge>
                  {[t("distributor.used"), code.redeemedPhone].filter(Boolean).join(" · ")}
                </Badge>
              ) : code.status === "disabled" ? (
                <Badge className="opacity-60">{t("distributor.disabled")}</Badge>
              ) : (
                <Badge tone="success">{t("distributor.unused")}</Badge>
              )}
              <InviteCopy code={code.code} />
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
