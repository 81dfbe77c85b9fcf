import { Info } from "lucide-react";
import { cn, HoverCard } from "@/controls";
import { toCredits } from "./format";
import { useI18n } from "./texts";
import { TokenEstimateCard } from "./TokenEstimateCard";

const AMOUNT = "{amount}";

interface CreditAmountProps {
  fen: number;
  /** Whether pointing at the amount shows how many tokens it buys. */
  hint?: boolean;
  /** The amount takes the size of the text around it; "lg" makes the unit smaller than that. */
  size?: "lg" | "sm";
  align?: "start" | "center" | "end";
  showUnit?: boolean;
}

export function CreditAmount(props: CreditAmountProps) {
  const { fen, hint = true, size = "lg", align, showUnit = true } = props;
  const { t } = useI18n();
  const { amount, unit } = toCredits(fen);
  const credits = (
    <span className="whitespace-nowrap tabular-nums">
      {amount}
      {showUnit && (
        <span className={cn("ml-1 font-normal text-muted-foreground", size === "lg" && "text-sm")}>
          {unit}
        </span>
      )}
    </span>
  );
  if (!hint) return credits;

  return (
    <HoverCard align={align} content={<TokenEstimateCard fen={fen} />}>
      {credits}
      <Info
        role="img"
        aria-label={t("estimate.label")}
        className={cn("shrink-0 text-muted-foreground", size === "lg" ? "size-3.5" : "size-3")}
      />
    </HoverCard>
  );
}

/**
 * A text with the amount in it, such as "算力 {amount}": `text` is the text with its "{amount}"
 * placeholder still in place, and the amount takes the place of its first occurrence.
 */
export function CreditAmountInText({ text, fen }: { text: string; fen: number }) {
  const at = text.indexOf(AMOUNT);
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <CreditAmount fen={fen} size="sm" align="start" showUnit={false} />
      {text.slice(at + AMOUNT.length)}
    </>
  );
}
