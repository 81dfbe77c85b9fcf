import { Check, ChevronDown } from "lucide-react";
import { useRef, useState } from "react";
import { cn } from "@/controls";
import {
  outputTokensForFen,
  selectTokenEstimateModel,
  type TokenEstimate,
  tokensForFen,
  useTokenEstimates,
} from "./estimate";
import { formatCredits, formatTokenCount } from "./format";
import { useI18n } from "./texts";

/** Names the model of the estimate and, where there are others, lets the user pick one of them. */
function PricedBy({ model, estimates }: { model: string; estimates: TokenEstimate[] }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const toggle = useRef<HTMLButtonElement>(null);
  const [before, after] = t("estimate.pricedBy", { model: "{model}" }).split("{model}");

  function choose(chosen: string) {
    selectTokenEstimateModel(chosen);
    setOpen(false);
    toggle.current?.focus();
  }

  return (
    <div>
      {before}
      {estimates.length < 2 ? (
        <b className="font-semibold text-foreground">{model}</b>
      ) : (
        <button
          ref={toggle}
          type="button"
          data-autofocus
          aria-label={t("estimate.changeModel")}
          aria-expanded={open}
          onClick={() => setOpen(!open)}
          className="inline-flex items-center rounded-sm font-semibold text-foreground hover:underline"
        >
          {model}
          <ChevronDown aria-hidden className={cn("size-3.5", open && "rotate-180")} />
        </button>
      )}
      {after}
      {open && (
        <div className="my-1.5 max-h-40 overflow-y-auto rounded-md border p-1">
          <p className="px-2 py-1 text-2xs">{t("estimate.modelList")}</p>
          {estimates.map((other) => (
            <button
              key={other.model}
              type="button"
              aria-pressed={other.model === model}
              onClick={() => choose(other.model)}
              className="flex w-full items-center gap-1.5 rounded-sm px-2 py-1 hover:bg-accent"
            >
              <Check aria-hidden className={cn("size-3.5", other.model !== model && "invisible")} />
              <span className="flex-1 truncate text-left text-foreground">{other.model}</span>
              <span className="tabular-nums">≈ {other.per10k}</span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

/** How many tokens an amount buys, and how that was worked out. */
export function TokenEstimateCard({ fen }: { fen: number }) {
  const { t } = useI18n();
  const { estimates, selected } = useTokenEstimates();
  if (!selected) return <p className="text-muted-foreground">{t("estimate.unavailable")}</p>;

  const tokens = formatTokenCount(tokensForFen(fen, selected));
  const { inputYuan, cachedYuan, outputYuan } = selected;
  return (
    <div className="space-y-2 text-muted-foreground">
      <div>
        <p className="text-sm font-semibold text-foreground">
          {t("estimate.headline", { credits: formatCredits(fen), tokens })}
        </p>
        <p>{t("estimate.output", { n: formatTokenCount(outputTokensForFen(fen, selected)) })}</p>
      </div>
      <div className="space-y-0.5 border-y py-2">
        <p className="font-medium text-foreground">{t("estimate.basis")}</p>
        <PricedBy model={selected.model} estimates={estimates} />
        <p>{t("estimate.prices", { in: inputYuan, cached: cachedYuan, out: outputYuan })}</p>
        <p>{t("estimate.typical", { ratio: selected.ratio, hit: selected.hitPct })}</p>
        <p>{t("estimate.blended", { blended: selected.blendedYuan })}</p>
        <p>{t("estimate.per10k", { per10k: selected.per10k })}</p>
      </div>
      <p>{t(selected.priciest ? "estimate.othersCheaper" : "estimate.othersDiffer")}</p>
    </div>
  );
}
