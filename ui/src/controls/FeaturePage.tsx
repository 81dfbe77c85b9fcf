import { ArrowLeft } from "lucide-react";
import type { ReactNode } from "react";
import { useViewLink } from "@/frame/navigation";
import { useI18n } from "@/frame/texts";
import { Button } from "./Button";
import { cn } from "./cn";

/** The root of every view: it sets the width, the margins and the gaps between the cards. */
/** Its foot leaves room for a notice that floats over the window's bottom edge, while one does. */
export function FeaturePage({ wide, children }: { wide?: boolean; children: ReactNode }) {
  return (
    <div
      className={cn(
        "mx-auto space-y-5 px-8 pb-[calc(2rem+var(--floating-notice-space,0px))] pt-6",
        wide ? "max-w-6xl" : "max-w-4xl",
      )}
    >
      {children}
    </div>
  );
}

interface FeatureHeaderProps {
  title: string;
  description?: ReactNode;
  actions?: ReactNode;
  /** Where the back button leads; by default to the directory of further features. */
  onBack?(): void;
  /** False for a view that has no back button. */
  back?: boolean;
  /** Shown beside the title. */
  children?: ReactNode;
}

export function FeatureHeader({
  title,
  description,
  actions,
  onBack,
  back = true,
  children,
}: FeatureHeaderProps) {
  const { t } = useI18n();
  const openDirectory = useViewLink("lab");
  const goBack = onBack ?? openDirectory;
  return (
    <header>
      {back && goBack && (
        <Button
          variant="ghost"
          size="small"
          icon={ArrowLeft}
          onClick={() => goBack()}
          className="-ml-2 mb-2 px-2"
        >
          {onBack ? t("common.back") : t("feature.backToDirectory")}
        </Button>
      )}
      <div className="flex flex-wrap items-start justify-between gap-x-6 gap-y-3">
        <div className="min-w-48 flex-1">
          <div className="flex min-h-9 items-center gap-2">
            <h1 className="text-xl font-semibold tracking-tight">{title}</h1>
            {children}
          </div>
          {description && <p className="text-muted-foreground">{description}</p>}
        </div>
        {actions && <div className="flex flex-wrap items-center gap-2">{actions}</div>}
      </div>
    </header>
  );
}
