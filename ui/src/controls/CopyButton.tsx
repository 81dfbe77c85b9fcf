import { Check, Copy } from "lucide-react";
import {
  createContext,
  type ReactNode,
  useContext,
  useEffect,
  useId,
  useRef,
  useState,
} from "react";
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
  disabled?: boolean;
}

/** Which button of a group says that it copied: the one that copied last. */
const CopyMark = createContext<{ owner: string | null; take(id: string | null): void } | null>(
  null,
);

/** The copy buttons inside share one "copied" mark. */
export function CopyMarkGroup({ children }: { children: ReactNode }) {
  const [owner, take] = useState<string | null>(null);
  return <CopyMark.Provider value={{ owner, take }}>{children}</CopyMark.Provider>;
}

/** Whether the copy `id` shows its group's mark, and how it takes the mark once it has copied. */
export function useCopyMark(id: string) {
  const group = useContext(CopyMark);
  return { holds: !group || group.owner === id, take: () => group?.take(id) };
}

export function CopyButton(props: CopyButtonProps) {
  // A new value starts afresh.
  return <CopyOneValue key={props.value} {...props} />;
}

function CopyOneValue({
  value,
  label,
  text,
  onError,
  copiedMs = COPIED_MS,
  disabled,
}: CopyButtonProps) {
  const { t } = useI18n();
  const id = useId();
  const mark = useCopyMark(id);
  const [outcome, setOutcome] = useState<{ copied: boolean } | null>(null);
  const clicks = useRef(0);
  const marked = outcome?.copied === true && mark.holds;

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
    if (copied) mark.take();
    if (!copied) onError?.(t("feature.copyFailed"));
  }

  const icon = marked ? Check : Copy;
  const caption = marked ? t("feature.copied") : (label ?? t("feature.copy"));
  return (
    <span className="inline-flex shrink-0 flex-col items-end gap-1">
      {text ? (
        <Button variant="outline" size="small" icon={icon} disabled={disabled} onClick={copy}>
          {caption}
        </Button>
      ) : (
        <IconButton icon={icon} label={caption} disabled={disabled} onClick={copy} />
      )}
      {outcome?.copied === false && !onError && (
        <span role="alert" className="text-xs text-destructive">
          {t("feature.copyFailed")}
        </span>
      )}
    </span>
  );
}
