import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Check } from "lucide-react";
import { type KeyboardEvent, useState } from "react";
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
} from "@/controls";
import { product } from "@/frame/bridge";
import { formatInteger, formatYuan } from "@/frame/credits";
import { formatShortDateTime } from "@/frame/dates";
import { useFeatureDraft } from "@/frame/navigation";
import { errorText } from "@/frame/service";
import {
  type DistributorInfo,
  distributorApi,
  invitationText,
  ratePercent,
  useDistributorInfo,
} from "./api";

const welcomeUrl = () => new URL("/welcome", product.service.siteOrigin).href;
type Filter = "all" | "unused" | "used";

export function DistributorPage() {
  return <DistributorView info={useDistributorInfo().data} />;
}

export function DistributorView({ info }: { info: DistributorInfo | undefined }) {
  if (!info?.isDistributor) return null;
  return <Distributor info={info} />;
}

function Distributor({ info }: { info: DistributorInfo }) {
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
  const [tab, setTab] = useState<"permanent" | "single">("permanent");
  const [filter, setFilter] = useState<Filter>("unused");
  const [preview, setPreview] = useState(false);
  const rate = ratePercent(info.commissionRate);
  const earnings = info.earnings ?? { pendingFen: 0, settledFen: 0, boundUsers: 0 };
  const tabs = ["permanent", "single"] as const;
  const onTabKey = (event: KeyboardEvent) => {
    const index = tabs.indexOf(tab);
    const next =
      event.key === "ArrowRight"
        ? tabs[(index + 1) % tabs.length]
        : event.key === "ArrowLeft"
          ? tabs[(index + tabs.length - 1) % tabs.length]
          : event.key === "Home"
            ? tabs[0]
            : event.key === "End"
              ? tabs[tabs.length - 1]
              : undefined;
    if (next) {
      event.preventDefault();
      setTab(next);
    }
  };
  const copy = (code: string) => (
    <CopyButton value={invitationText(code, welcomeUrl())} label="复制邀请" text />
  );
  const generateError = generate.error && (
    <p role="alert" className="text-xs text-destructive">
      {errorText(generate.error)}
    </p>
  );
  const list = codes.data?.codes ?? [];
  const counts = {
    all: list.length,
    unused: list.filter(({ status }) => status === "active").length,
    used: list.filter(({ status }) => status === "redeemed").length,
  };
  const filtered = list.filter(({ status }) =>
    filter === "all" ? true : filter === "unused" ? status === "active" : status === "redeemed",
  );

  return (
    <FeaturePage>
      <FeatureHeader
        title="推广"
        description="发送邀请码给朋友，符合邀请条件的用户兑换后将与您绑定，其后每次充值您均可获得现金返现。"
      />
      <Notice>「推广」为受邀开通的专属功能。</Notice>
      <div className="grid gap-3 sm:grid-cols-4">
        {[
          ["待返现", formatYuan(earnings.pendingFen)],
          ["已返现", formatYuan(earnings.settledFen)],
          ["已邀请", formatInteger(earnings.boundUsers)],
          ["返现比例", rate],
        ].map(([label, value]) => (
          <div key={label} className="surface p-4">
            <p className="text-xs text-muted-foreground">{label}</p>
            <p className="mt-1 text-xl font-semibold tabular-nums">{value}</p>
          </div>
        ))}
      </div>
      <Card>
        <div
          role="tablist"
          aria-label="邀请码"
          className="inline-flex gap-0.5 rounded-lg bg-secondary p-0.5"
          onKeyDown={onTabKey}
        >
          {tabs.map((key) => (
            <button
              key={key}
              type="button"
              role="tab"
              aria-selected={tab === key}
              tabIndex={tab === key ? 0 : -1}
              onClick={() => setTab(key)}
              className="h-7 rounded-md px-3 text-xs font-medium text-muted-foreground aria-selected:bg-card aria-selected:text-foreground aria-selected:shadow-sm"
            >
              {key === "permanent" ? "固定邀请码" : "单次邀请码"}
            </button>
          ))}
        </div>
        {tab === "permanent" ? (
          <div className="space-y-3 text-sm">
            <p className="text-muted-foreground">
              同一枚码可以发给任意多人 ——
              适合发朋友圈、社群、视频简介;每人限用一次,兑换后的体验套餐与绑定规则和单次邀请码完全一致。
            </p>
            {codes.isSuccess && !codes.data.permanentCode && (
              <Button busy={generate.isPending} onClick={() => generate.mutate("permanent")}>
                {generate.isPending ? "生成中…" : "生成固定邀请码"}
              </Button>
            )}
            {generateError}
            {codes.isPending ? (
              <LoadingLine />
            ) : codes.isError ? (
              <ReadFailedNotice onRetry={() => void codes.refetch()} />
            ) : codes.data.permanentCode ? (
              <div className="flex flex-wrap items-center gap-3 rounded-lg border p-3">
                <span className="font-mono text-lg tracking-widest">
                  {codes.data.permanentCode.code}
                </span>
                <Badge tone="success">永久有效</Badge>
                <span className="text-xs text-muted-foreground">
                  已被 {codes.data.permanentCode.usedCount} 人使用
                </span>
                <span className="ml-auto">{copy(codes.data.permanentCode.code)}</span>
              </div>
            ) : (
              <p className="text-muted-foreground">
                还没有固定邀请码。生成后即可长期使用,无需每次重新发码。
              </p>
            )}
          </div>
        ) : (
          <div className="space-y-3 text-sm">
            <p className="text-muted-foreground">
              邀请码中含有 3 天免费体验套餐,发给朋友、兑换即用;一码一人,用掉后可继续生成。
            </p>
            <Button
              busy={generate.isPending}
              disabled={!codes.isSuccess}
              onClick={() => generate.mutate("single")}
            >
              {generate.isPending ? "生成中…" : "生成新码"}
            </Button>
            {generateError}
            {codes.isPending ? (
              <LoadingLine />
            ) : codes.isError ? (
              <ReadFailedNotice onRetry={() => void codes.refetch()} />
            ) : list.length === 0 ? (
              <p className="text-muted-foreground">还没有邀请码,点「生成新码」创建。</p>
            ) : (
              <>
                <Segmented
                  aria-label="筛选"
                  value={filter}
                  options={[
                    { value: "all", label: `全部 ${counts.all}` },
                    { value: "unused", label: `未使用 ${counts.unused}` },
                    { value: "used", label: `已使用 ${counts.used}` },
                  ]}
                  onChange={(next) => setFilter(next as Filter)}
                />
                {filtered.length === 0 ? (
                  <p className="text-muted-foreground">
                    {filter === "used"
                      ? "还没有被使用的码。"
                      : "没有未使用的码,点「生成新码」创建。"}
                  </p>
                ) : (
                  <ul className="divide-y rounded-lg border">
                    {filtered.map((code) => (
                      <li key={code.id} className="flex items-center gap-3 px-3 py-2">
                        <span className="flex-1 font-mono tracking-wider">{code.code}</span>
                        {code.status === "redeemed" ? (
                          <Badge>
                            {["已使用", code.redeemedPhone].filter(Boolean).join(" · ")}
                          </Badge>
                        ) : code.status === "disabled" ? (
                          <Badge className="opacity-60">已失效</Badge>
                        ) : (
                          <Badge tone="success">未使用</Badge>
                        )}
                        {copy(code.code)}
                      </li>
                    ))}
                  </ul>
                )}
              </>
            )}
          </div>
        )}
        <Button variant="link" size="small" onClick={() => setPreview(!preview)}>
          预览「复制邀请」会复制的完整内容
        </Button>
        {preview && (
          <pre className="whitespace-pre-wrap rounded-lg bg-muted/60 p-3 text-xs">
            {invitationText("您的邀请码", welcomeUrl())}
          </pre>
        )}
        <details className="text-sm">
          <summary className="cursor-pointer font-medium">邀请返现规则</summary>
          <div className="mt-2 space-y-1.5 text-muted-foreground">
            <p>
              满足以下全部条件的用户，兑换您的邀请码后将永久与您绑定，其后每笔充值均会产生返现：
            </p>
            {[
              `新注册用户(注册 ${info.newAccountWindowDays ?? 0} 天内)`,
              "此前没有被其他人邀请过",
              "此前从未充值过",
            ].map((line) => (
              <p key={line} className="flex gap-2">
                <Check className="mt-0.5 size-4 text-success" aria-hidden />
                {line}
              </p>
            ))}
            <p>不满足条件的用户仍可领取一次新人礼，但不会与您建立邀请关系。</p>
            <p>邀请码用于邀请他人,您本人的账户无法兑换(包括其他分销商的邀请码)。</p>
            <p>
              成功邀请后，对方每次充值您均可获得 {rate}{" "}
              现金返现。邀请关系永久有效，仅限直接邀请，返现为现金。
            </p>
            <p>返现按自然月结算：月末对账后由平台统一线下发放，无需您主动申请提现。</p>
          </div>
        </details>
      </Card>
      <Card
        title="我已邀请的用户"
        description="为保护用户隐私,仅显示脱敏手机号与是否充值;不展示充值金额与明细。"
      >
        {downlines.isPending ? (
          <LoadingLine />
        ) : downlines.isError ? (
          <ReadFailedNotice onRetry={() => void downlines.refetch()} />
        ) : downlines.data.downlines.length === 0 ? (
          <p className="text-sm text-muted-foreground">
            尚无受邀用户。发送邀请码后，符合邀请条件的用户兑换即可与您绑定。
          </p>
        ) : (
          <ul className="divide-y">
            {downlines.data.downlines.map((user) => (
              <li
                key={`${user.maskedPhone}-${user.boundAt}`}
                className="flex items-center gap-3 py-2 text-sm"
              >
                <span className="flex-1 tabular-nums">{user.maskedPhone}</span>
                <Badge tone={user.hasPaid ? "success" : "neutral"}>
                  {user.hasPaid ? "已充值" : "未充值"}
                </Badge>
                <span className="text-xs text-muted-foreground">
                  {formatShortDateTime(user.boundAt)}
                </span>
              </li>
            ))}
          </ul>
        )}
      </Card>
      <Card title="返现明细">
        {settlements.isPending ? (
          <LoadingLine />
        ) : settlements.isError ? (
          <ReadFailedNotice onRetry={() => void settlements.refetch()} />
        ) : settlements.data.settlements.length === 0 ? (
          <p className="text-sm text-muted-foreground">还没有返现记录,每自然月结束后生成。</p>
        ) : (
          <ul className="divide-y">
            {settlements.data.settlements.map((row) => (
              <li key={row.id} className="flex items-center gap-3 py-2 text-sm">
                <span className="flex-1">{row.periodMonth}</span>
                <span className="tabular-nums">{formatYuan(row.amountFen)}</span>
                <Badge tone={row.status === "paid" ? "success" : "warning"}>
                  {row.status === "paid" ? "已发放" : "待发放"}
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
      </Card>
    </FeaturePage>
  );
}
