import { Check, Copy } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { copyText } from "@/frame/clipboard";
import { useI18n } from "@/frame/texts";
import { Button, IconButton } from "./Button";

const COPIED_MS = 1_500;

interface CopyButtonProps {
  value: string;
  label?: string;
  /** Shows the label, not only the icon. */
  text?: boolean;
  /** Takes over showing the failure. */
  onError?(message: string): void;
  /** How long the button says that it copied. */
  copiedMs?: number;
}

export function CopyButton(props: CopyButtonProps) {
  // A new value starts afresh.
  return <CopyOneValue key={props.value} {...props} />;
}

function CopyOneValue({ value, label, text, onError, copiedMs = COPIED_MS }: CopyButtonProps) {
  const { t } = useI18n();
  const [outcome, setOutcome] = useState<{ copied: boolean } | null>(null);
  const clicks = useRef(0);

  useEffect(() => {
    if (!outcome?.copied) return;
    const timer = setTimeout(() => setOutcome(null), copiedMs);
    return () => clearTimeout(timer);
  }, [outcome, copiedMs]);

  async function copy() {
    const click = ++clicks.current;
    const copied = await copyText(value);
    if (click !== clicks.current) return;
    setOutcome({ copied });
    if (!copied) onError?.(t("feature.copyFailed"));
  }

  const icon = outcome?.copied ? Check : Copy;
  const caption = outcome?.copied ? t("feature.copied") : (label ?? t("feature.copy"));
  return (
    <span className="inline-flex shrink-0 flex-col items-end gap-1">
      {text ? (
        <Button variant="outline" size="small" icon={icon} onClick={copy}>
          {caption}
        </Button>
      ) : (
        <IconButton icon={icon} label={caption} onClick={copy} />
      )}
      {outcome?.copied === false && !onError && (
        <span role="alert" className="text-xs text-destructive">
          {t("feature.copyFailed")}
        </span>
      )}
    </span>
  );
}
