import { useMutation, useQueryClient } from "@tanstack/react-query";
import { Building2, Pencil, Trash2, UserRound } from "lucide-react";
import { useState } from "react";
import {
  Badge,
  Button,
  Card,
  ConfirmDialog,
  Field,
  IconButton,
  Input,
  Segmented,
  Spinner,
} from "@/controls";
import { errorText, isRelayOffline } from "@/frame/service";
import {
  INVOICE_OVERVIEW,
  type InvoiceTitle,
  type InvoiceTitleValues,
  invoicesApi,
  titlesOf,
  useInvoiceOverview,
} from "./api";
import { useI18n } from "./texts";
import {
  cleanBankAccount,
  cleanTaxNo,
  type FormType,
  formType,
  invoiceTitleToForm,
  isInvoiceTitleValid,
  normalizeInvoiceTitle,
  TITLE_LIMITS,
} from "./titles";

export function InvoiceTitleForm({
  values,
  onChange,
  disabled,
}: {
  values: InvoiceTitleValues;
  onChange(values: InvoiceTitleValues): void;
  disabled?: boolean;
}) {
  const { t } = useI18n();
  const type = formType(values);
  const set = (changes: Partial<InvoiceTitleValues>) => onChange({ ...values, ...changes });
  const choose = (next: FormType) =>
    set(
      next === "personal"
        ? { kind: "personal", invoiceType: "general" }
        : { kind: "company", invoiceType: next === "companySpecial" ? "special" : "general" },
    );
  const field = (
    key: "phone" | "address" | "bankName",
    label: "form.phone" | "form.address" | "form.bankName",
    placeholder: "form.phonePlaceholder" | "form.addressPlaceholder" | "form.bankNamePlaceholder",
  ) => (
    <Field label={t(label)}>
      <Input
        maxLength={TITLE_LIMITS[key]}
        inputMode={key === "phone" ? "tel" : undefined}
        placeholder={t(placeholder)}
        disabled={disabled}
        value={values[key]}
        onChange={(event) => set({ [key]: event.target.value })}
      />
    </Field>
  );
  return (
    <div className="space-y-4">
      <div className="space-y-1.5">
        <p className="font-medium">{t("form.type")}</p>
        <Segmented
          aria-label={t("form.type")}
          value={type}
          options={(["personal", "companyGeneral", "companySpecial"] as const).map((value) => ({
            value,
            label: t(`form.${value}`),
            disabled,
          }))}
          onChange={(next) => choose(next as FormType)}
        />
      </div>
      <Field label={t("form.name")}>
        <Input
          maxLength={TITLE_LIMITS.name}
          placeholder={t(
            type === "personal" ? "form.namePlaceholderPersonal" : "form.namePlaceholderCompany",
          )}
          disabled={disabled}
          value={values.name}
          onChange={(event) => set({ name: event.target.value })}
        />
      </Field>
      {type !== "personal" && (
        <Field label={t("form.taxNo")}>
          <Input
            placeholder={t("form.taxNoPlaceholder")}
            disabled={disabled}
            value={values.taxNo}
            onChange={(event) => set({ taxNo: cleanTaxNo(event.target.value) })}
          />
        </Field>
      )}
      {type === "companySpecial" && (
        <>
          {field("phone", "form.phone", "form.phonePlaceholder")}
          {field("address", "form.address", "form.addressPlaceholder")}
          {field("bankName", "form.bankName", "form.bankNamePlaceholder")}
          <Field label={t("form.bankAccount")}>
            <Input
              maxLength={TITLE_LIMITS.bankAccount}
              inputMode="numeric"
              placeholder={t("form.bankAccountPlaceholder")}
              disabled={disabled}
              value={values.bankAccount}
              onChange={(event) => set({ bankAccount: cleanBankAccount(event.target.value) })}
            />
          </Field>
          <p className="text-xs text-muted-foreground">{t("form.specialHint")}</p>
        </>
      )}
    </div>
  );
}

export function useRefreshInvoices() {
  const queryClient = useQueryClient();
  return () => queryClient.invalidateQueries({ queryKey: INVOICE_OVERVIEW });
}

/** The space's invoice titles, kept on the service. */
export function InvoiceTitlesCard() {
  const { t } = useI18n();
  const overview = useInvoiceOverview();
  const refresh = useRefreshInvoices();
  const titles = titlesOf(overview.data);
  const [editing, setEditing] = useState<{ title: InvoiceTitle | null } | null>(null);
  const [deleting, setDeleting] = useState<InvoiceTitle | null>(null);
  const makeDefault = useMutation({ mutationFn: invoicesApi.setDefaultTitle, onSuccess: refresh });
  const remove = useMutation({
    mutationFn: invoicesApi.deleteTitle,
    onSuccess: async () => {
      setDeleting(null);
      await refresh();
    },
  });
  const busy = makeDefault.isPending || remove.isPending;
  const status = overview.isPending
    ? t("common.loading")
    : overview.isError
      ? isRelayOffline(overview.error)
        ? t("titles.offline")
        : errorText(overview.error)
      : titles.length === 0
        ? t("titles.empty")
        : t("titles.count", { count: titles.length });
  const actions = overview.isPending ? (
    <Spinner />
  ) : overview.isError ? (
    <Button
      size="small"
      variant="outline"
      busy={overview.isFetching}
      onClick={() => void overview.refetch()}
    >
      {t("common.retry")}
    </Button>
  ) : (
    <Button size="small" variant="outline" onClick={() => setEditing({ title: null })}>
      {t("titles.add")}
    </Button>
  );
  return (
    <Card title={t("titles.title")} description={status} actions={actions}>
      {titles.length > 0 && (
        <ul className="divide-y rounded-lg border">
          {titles.map((title) => (
            <li key={title.id} className="flex items-center gap-3 px-4 py-3">
              {title.kind === "company" ? (
                <Building2 className="size-4 text-muted-foreground" aria-hidden />
              ) : (
                <UserRound className="size-4 text-muted-foreground" aria-hidden />
              )}
              <div className="min-w-0 flex-1">
                <p className="flex items-center gap-2 font-medium">
                  <span className="truncate" title={title.name}>
                    {title.name}
                  </span>
                  {title.isDefault && <Badge>{t("titles.default")}</Badge>}
                </p>
                <p className="text-xs text-muted-foreground">
                  {title.kind === "company"
                    ? `${t(title.invoiceType === "special" ? "titles.special" : "titles.general")} · ${title.taxNo}`
                    : t("titles.personal")}
                </p>
              </div>
              {!title.isDefault && (
                <Button
                  size="small"
                  variant="ghost"
                  disabled={busy}
                  busy={makeDefault.isPending && makeDefault.variables === title.id}
                  onClick={() => makeDefault.mutate(title.id)}
                >
                  {t("titles.setDefault")}
                </Button>
              )}
              <IconButton
                icon={Pencil}
                label={t("titles.edit")}
                disabled={busy}
                onClick={() => setEditing({ title })}
              />
              <IconButton
                icon={Trash2}
                label={t("titles.delete")}
                disabled={busy}
                onClick={() => {
                  remove.reset();
                  setDeleting(title);
                }}
              />
            </li>
          ))}
        </ul>
      )}
      {makeDefault.error && (
        <p className="text-xs text-destructive">{errorText(makeDefault.error)}</p>
      )}
      {editing && <TitleEditor title={editing.title} onClose={() => setEditing(null)} />}
      {deleting && (
        <ConfirmDialog
          title={t("titles.deleteTitle")}
          confirmLabel={t("titles.delete")}
          destructive
          busy={remove.isPending}
          error={remove.error && errorText(remove.error)}
          onConfirm={() => remove.mutate(deleting.id)}
          onClose={() => setDeleting(null)}
        >
          <p>{t("titles.deleteDesc", { name: deleting.name })}</p>
        </ConfirmDialog>
      )}
    </Card>
  );
}

function TitleEditor({ title, onClose }: { title: InvoiceTitle | null; onClose(): void }) {
  const { t } = useI18n();
  const refresh = useRefreshInvoices();
  const [values, setValues] = useState(() => invoiceTitleToForm(title));
  const save = useMutation({
    mutationFn: () => {
      const normalized = normalizeInvoiceTitle(values);
      return title
        ? invoicesApi.updateTitle(title.id, normalized)
        : invoicesApi.createTitle(normalized);
    },
    onSuccess: async () => {
      onClose();
      await refresh();
    },
  });
  const heading = t(title ? "titles.editTitle" : "titles.addTitle");
  return (
    <ConfirmDialog
      title={heading}
      ariaLabel={heading}
      description={t("titles.scopeHint")}
      width="medium"
      onClose={onClose}
      confirmLabel={t("titles.save")}
      busyLabel={t("common.submitting")}
      busy={save.isPending}
      confirmDisabled={!isInvoiceTitleValid(values)}
      error={save.error == null ? null : errorText(save.error)}
      onConfirm={() => save.mutate()}
    >
      <InvoiceTitleForm values={values} onChange={setValues} disabled={save.isPending} />
    </ConfirmDialog>
  );
}
