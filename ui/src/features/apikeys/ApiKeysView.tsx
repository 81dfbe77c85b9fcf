import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import {
  Button,
  Card,
  CopyButton,
  FeatureHeader,
  FeaturePage,
  IconButton,
  Input,
  LoadingLine,
  ConfirmDialog,
  Notice,
  ReadFailedNotice,
} from "@/controls";
import { formatCredits } from "@/frame/credits";
import { formatShortDateTime } from "@/frame/dates";
import { navigate, useFeatureDraft } from "@/frame/navigation";
import { errorText, serviceApi, useAccountOverview, useWorkspaceSelection } from "@/frame/service";
import { useSelectedWorkspaceId } from "@/frame/session/workspace";
import { type ApiKey, apiKeysApi, keyLimit } from "./api";
import { useI18n } from "./texts";

const NAME_LIMIT = 40;

/** Whether the space's keys are on offer to this user. */
export function useApiKeyAccess(): boolean {
  const { canManageBilling } = useWorkspaceSelection();
  const access = useAccountOverview((overview) => overview.apiKeyAccess === true).data;
  return canManageBilling && access === true;
}

/** The page, for as long as the user may manage the keys; else the directory. */
export function ApiKeysPage() {
  const access = useApiKeyAccess();
  const loaded = useAccountOverview().isSuccess;
  const workspaceId = useSelectedWorkspaceId();
  useEffect(() => {
    if (loaded && !access) navigate("lab");
  }, [loaded, access]);
  return access ? <ApiKeysView workspaceId={workspaceId} /> : null;
}

export function ApiKeysView({ workspaceId }: { workspaceId: string }) {
  const { t } = useI18n();
  const config = useQuery({
    queryKey: ["relay-config-dev"],
    queryFn: () => serviceApi.relayConfig(undefined, false),
  });
  const list = useQuery({
    queryKey: ["api-keys", workspaceId],
    queryFn: apiKeysApi.list,
  });
  const max = list.data?.maxConcurrency;
  const baseUrl = config.data && (config.data.apiKeyBaseUrl ?? config.data.baseUrl);
  const notes = [
    [t("keys.billing"), t("keys.billingText")],
    [t("keys.concurrency"), max ? t("keys.concurrencyMax", { max }) : t("keys.concurrencyText")],
    [t("keys.use"), t("keys.useText")],
  ];
  return (
    <FeaturePage>
      <FeatureHeader title={t("keys.title")} />
      <Card>
        <dl className="space-y-2 text-sm">
          {notes.map(([label, text]) => (
            <div key={label} className="flex gap-3">
              <dt className="w-10 shrink-0 font-medium">{label}</dt>
              <dd className="text-muted-foreground">{text}</dd>
            </div>
          ))}
        </dl>
        <div className="space-y-2 border-t pt-4 text-sm">
          <p>{t("keys.guide")}</p>
          {config.isPending ? (
            <LoadingLine />
          ) : config.isError ? (
            <Notice
              action={
                <Button size="small" variant="outline" onClick={() => void config.refetch()}>
                  {t("common.retry")}
                </Button>
              }
            >
              {errorText(config.error)}
            </Notice>
          ) : (
            <>
              <p className="text-xs text-muted-foreground">{t("keys.baseHint")}</p>
              <div className="flex items-center gap-3 rounded-lg bg-muted/60 px-3 py-2">
                <span className="shrink-0 text-xs text-muted-foreground">{t("keys.baseUrl")}</span>
                <span className="min-w-0 flex-1 select-text truncate font-mono text-xs">
                  {baseUrl}
                </span>
                <CopyButton
                  value={baseUrl ?? ""}
                  label={t("keys.copySuffix", { label: t("keys.baseUrl") })}
                />
              </div>
            </>
          )}
        </div>
      </Card>
      <ApiKeyList key={workspaceId} workspaceId={workspaceId} enabled />
    </FeaturePage>
  );
}

export function ApiKeyList({ workspaceId, enabled }: { workspaceId: string; enabled: boolean }) {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const { isPersonal } = useWorkspaceSelection();
  const key = ["api-keys", workspaceId];
  const list = useQuery({ queryKey: key, queryFn: apiKeysApi.list, enabled });
  const [name, setName] = useState("");
  const [created, setCreated] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<ApiKey | null>(null);
  const refresh = () => queryClient.invalidateQueries({ queryKey: key });
  const create = useMutation({
    mutationFn: () => apiKeysApi.create(name.trim()),
    onSuccess: ({ key: secret }) => {
      setCreated(secret);
      setName("");
      void refresh();
    },
  });
  const remove = useMutation({
    mutationFn: (id: string) => apiKeysApi.remove(id),
    onSuccess: () => {
      setDeleting(null);
      void refresh();
    },
  });
  useFeatureDraft(name.trim() !== "" || created !== null, create.isPending || remove.isPending);

  const limit = list.data ? keyLimit(list.data, isPersonal) : 0;
  const atLimit = !!list.data && list.data.keys.length >= limit;
  const canCreate = !!list.data && !atLimit && !create.isPending;
  const submit = () => {
    if (canCreate && name.trim()) create.mutate();
  };
  const hint = list.data
    ? t("keys.limitHint", { max: limit })
    : list.isError
      ? t("keys.limitFailed")
      : t("keys.limitLoading");

  return (
    <Card title={t("keys.head")} description={hint}>
      {created && (
        <div className="space-y-2 rounded-lg border border-warning/50 bg-warning/10 p-3 text-sm">
          <p>{t("keys.newWarning")}</p>
          <div className="flex items-center gap-2 rounded-md bg-card px-3 py-2">
            <span className="min-w-0 flex-1 select-all break-all font-mono text-xs">{created}</span>
            <CopyButton value={created} label={t("feature.copy")} text />
          </div>
          <Button variant="link" size="small" onClick={() => setCreated(null)}>
            {t("keys.saved")}
          </Button>
        </div>
      )}
      <div className="flex gap-2">
        <Input
          aria-label={t("keys.namePlaceholder")}
          placeholder={t("keys.namePlaceholder")}
          maxLength={NAME_LIMIT}
          value={name}
          disabled={!canCreate}
          onChange={(event) => setName(event.target.value)}
          onKeyDown={(event) => event.key === "Enter" && submit()}
        />
        <Button busy={create.isPending} disabled={!canCreate || !name.trim()} onClick={submit}>
          {t("keys.create")}
        </Button>
      </div>
      {atLimit && (
        <p className="text-xs text-muted-foreground">{t("keys.atLimit", { max: limit })}</p>
      )}
      {create.error && (
        <p role="alert" className="text-xs text-destructive">
          {errorText(create.error)}
        </p>
      )}
      {list.isPending ? (
        <LoadingLine />
      ) : list.isError ? (
        <ReadFailedNotice onRetry={() => void list.refetch()} />
      ) : list.data.keys.length === 0 ? (
        <p className="py-4 text-center text-sm text-muted-foreground">{t("keys.empty")}</p>
      ) : (
        <ul className="divide-y">
          {list.data.keys.map((each) => (
            <li key={each.id} className="flex items-center gap-3 py-2.5">
              <div className="min-w-0 flex-1">
                <p className="font-medium">{each.name}</p>
                <p className="text-xs text-muted-foreground">
                  <span className="font-mono">{each.keyHint}</span>
                  {" · "}
                  {t("keys.used", { credit: formatCredits(each.totalCreditFen) })}
                  {" · "}
                  {each.lastUsedAt
                    ? t("keys.lastUsed", { time: formatShortDateTime(each.lastUsedAt) })
                    : t("keys.neverUsed")}
                </p>
              </div>
              <IconButton
                icon={Trash2}
                label={t("keys.delete")}
                onClick={() => {
                  remove.reset();
                  setDeleting(each);
                }}
              />
            </li>
          ))}
        </ul>
      )}
      {deleting && (
        <ConfirmDialog
          title={t("keys.delete")}
          confirmLabel={t("keys.deleteConfirm")}
          destructive
          busy={remove.isPending}
          error={remove.error && errorText(remove.error)}
          onConfirm={() => remove.mutate(deleting.id)}
          onClose={() => setDeleting(null)}
        >
          <p className="text-sm">
            {t("keys.deleteText", { name: deleting.name, hint: deleting.keyHint })}
          </p>
        </ConfirmDialog>
      )}
    </Card>
  );
}
