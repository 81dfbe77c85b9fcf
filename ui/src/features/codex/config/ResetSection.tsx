import { useState } from "react";
import { Button, Card, Checkbox, ModalDialog, Notice } from "@/controls";
import { useI18n as useSharedTexts } from "@/frame/texts";
import type { CodexConfigDigest, ConfigResetItem } from "../commands";
import { useI18n } from "./texts";

type Translate = ReturnType<typeof useI18n>["t"];

/** The item's text, or its code when this version has no text for it. */
export function resetItemText(t: Translate, item: ConfigResetItem): string {
  const key = `settings.codexConfig.reset.item.${item.code}`;
  const lookUp = t as unknown as (
    key: string,
    variables: Record<string, string | number>,
  ) => string;
  const text = lookUp(key, { n: item.count ?? 0, detail: item.detail ?? "" });
  return text === key ? item.code : text;
}

function Items({ title, items, t }: { title: string; items: ConfigResetItem[]; t: Translate }) {
  if (!items.length) return null;
  return (
    <section>
      <h3 className="mb-1 text-xs font-medium text-muted-foreground">{title}</h3>
      <ul className="list-disc space-y-0.5 pl-5 text-sm">
        {items.map((item, index) => (
          <li key={index}>{resetItemText(t, item)}</li>
        ))}
      </ul>
    </section>
  );
}

interface ResetProps {
  reset: CodexConfigDigest["reset"];
  busy: boolean;
  /** Resolves to false when the restore failed. */
  onReset(): Promise<boolean>;
  /** After a restore that did not fail. */
  onDone(): void;
}

function ResetDialog({ reset, busy, onReset, onDone, onClose }: ResetProps & { onClose(): void }) {
  const { t } = useI18n();
  const shared = useSharedTexts().t;
  const [acknowledged, setAcknowledged] = useState(false);
  const confirm = async () => {
    const restored = await onReset();
    onClose();
    if (restored) onDone();
  };
  return (
    <ModalDialog
      title={t("settings.codexConfig.reset.title")}
      description={t("settings.codexConfig.reset.desc")}
      width="medium"
      dismissDisabled={busy}
      onClose={onClose}
      actions={
        <>
          <Button variant="outline" disabled={busy} onClick={onClose}>
            {shared("common.cancel")}
          </Button>
          <Button
            variant="destructive"
            busy={busy}
            disabled={!acknowledged || busy}
            onClick={() => void confirm()}
          >
            {t("settings.codexConfig.reset.confirm")}
          </Button>
        </>
      }
    >
      <div className="space-y-3">
        <Items title={t("settings.codexConfig.reset.removesTitle")} items={reset.removes} t={t} />
        <Items title={t("settings.codexConfig.reset.keepsTitle")} items={reset.keeps} t={t} />
        <Notice tone="warning">{t("settings.codexConfig.reset.afterNotice")}</Notice>
        <Checkbox checked={acknowledged} disabled={busy} onChange={setAcknowledged}>
          {t("settings.codexConfig.reset.ack")}
        </Checkbox>
      </div>
    </ModalDialog>
  );
}

/** Takes everything of ours out of Codex's files, and switches the service off. */
export function ResetSection(props: ResetProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const { reset, busy } = props;
  return (
    <Card
      title={t("settings.codexConfig.reset.title")}
      description={
        reset.available
          ? t("settings.codexConfig.reset.sectionDesc")
          : t("settings.codexConfig.reset.alreadyOfficial")
      }
      actions={
        <Button
          variant="destructive"
          disabled={!reset.available || busy}
          onClick={() => setOpen(true)}
        >
          {t("settings.codexConfig.reset.action")}
        </Button>
      }
    >
      {open && <ResetDialog {...props} onClose={() => setOpen(false)} />}
    </Card>
  );
}
