import { QrCode } from "@/controls";
import { product } from "@/frame/bridge";
import { useI18n } from "./texts";

/** The code to scan to reach support. It is drawn here, so it shows with every route down. */
export function SupportContact() {
  const { t } = useI18n();
  return (
    <figure className="flex flex-col items-center gap-1.5">
      <QrCode text={product.service.supportUrl} alt={t("support.qrAlt")} />
      <figcaption aria-hidden className="text-xs text-muted-foreground">
        {t("support.qrAlt")}
      </figcaption>
    </figure>
  );
}
