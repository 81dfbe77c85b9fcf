import { useEffect, useId, useState } from "react";
import { Tooltip, useCopyMark } from "@/controls";
import { copyText } from "@/frame/clipboard";
import { useI18n } from "./texts";

const COPIED_MS = 2_000;

/** Copies a text, and says so for two seconds from the last copy (inside a `CopyMarkGroup`, only
 * the copy made last says so). */
export function useCopied() {
  const shared = useCopyMark(useId());
  // A new mark for every copy, so that each one starts the two seconds again.
  const [mark, setMark] = useState<object | null>(null);
  useEffect(() => {
    if (!mark) return;
    const timer = setTimeout(() => setMark(null), COPIED_MS);
    return () => clearTimeout(timer);
  }, [mark]);
  return {
    copied: mark !== null && shared.holds,
    copy: async (text: string) => {
      const copied = await copyText(text);
      setMark(copied ? {} : null);
      if (copied) shared.take();
    },
  };
}

/** The start of an order's id, after `separator` when given; pressing it copies the whole id. */
export function OrderRefButton({
  orderId,
  kind,
  separator,
}: {
  orderId: string | null | undefined;
  kind?: string | null;
  separator?: string;
}) {
  const { t } = useI18n();
  const { copied, copy } = useCopied();
  if (!orderId || kind === "system_gift" || orderId.startsWith("team-seat-bonus-")) return null;
  return (
    <>
      {/* In the flex line its spaces are the gap; they stay in its text. */}
      {separator && <span aria-hidden>{separator}</span>}
      <Tooltip text={t("records.refTip", { id: orderId })}>
        <button
          type="button"
          className="font-mono hover:text-foreground hover:underline"
          onClick={(event) => {
            event.stopPropagation();
            void copy(orderId);
          }}
        >
          {copied ? t("records.copied") : t("records.ref", { ref: orderId.slice(0, 8) })}
        </button>
      </Tooltip>
    </>
  );
}
