import { Check, CircleCheck, Clock, Laptop, Smartphone } from "lucide-react";
import type { ReactNode } from "react";
import { cn, QrCode, Spinner, StatusDot } from "@/controls";
import { useI18n } from "./texts";

interface QrPanelProps {
  direction: "send" | "receive";
  qrPayload: string | null;
  /** Told when the code cannot be drawn; keep it the same from one render to the next. */
  onQrError(error: unknown): void;
  completed: boolean;
  /** The titles of what was sent, shown once it is done. */
  completedTitles: string[];
  expired: boolean;
  minutes: number;
  statusText: string;
  description: string;
  buttons: ReactNode;
}

/** The QR code that the phone scans, with the state of the session beside it. */
export function QrPanel(props: QrPanelProps) {
  const { t } = useI18n();
  if (props.completed) {
    return (
      <section className="flex flex-col items-center gap-3 rounded-lg border bg-card px-6 py-8 text-center">
        <CircleCheck className="size-10 text-success" />
        <p role="status" className="text-base font-semibold">
          {props.statusText}
        </p>
        <p className="max-w-md text-muted-foreground">{props.description}</p>
        <ul className="max-h-48 w-full max-w-md space-y-1 overflow-y-auto text-left">
          {props.completedTitles.map((title, index) => (
            <li key={index} className="flex items-center gap-2">
              <Check className="shrink-0 text-success" />
              <span className="truncate" title={title}>
                {title}
              </span>
            </li>
          ))}
        </ul>
        <div className="flex gap-2">{props.buttons}</div>
      </section>
    );
  }
  const devices = [
    { icon: Laptop, label: t("transfer.lan.computer") },
    { icon: Smartphone, label: t("transfer.lan.phone") },
  ];
  if (props.direction === "receive") devices.reverse();
  return (
    <section className="flex flex-wrap items-center gap-8 rounded-lg border bg-card p-6">
      <div className="min-w-56 flex-1 space-y-4">
        <div className="flex items-center gap-3 text-sm">
          {devices.map(({ icon: Icon, label }, index) => (
            <span key={label} className="contents">
              {index === 1 && <span className="h-px w-8 bg-border" aria-hidden />}
              <span
                className={cn(
                  "inline-flex items-center gap-1.5",
                  index === 1 ? "font-medium text-primary" : "text-muted-foreground",
                )}
              >
                <Icon />
                {label}
              </span>
            </span>
          ))}
        </div>
        <p role="status" className="flex items-center gap-2 text-base font-semibold">
          <StatusDot tone={props.expired ? "neutral" : "primary"} pulse={!props.expired} />
          {props.statusText}
        </p>
        <p className="text-muted-foreground">{props.description}</p>
        {!props.expired && (
          <p className="text-xs text-muted-foreground">{t("transfer.lan.network")}</p>
        )}
        <div className="flex flex-wrap gap-2">{props.buttons}</div>
      </div>
      <div className="flex flex-col items-center gap-2">
        <div
          className={cn(
            "grid size-[232px] place-items-center rounded-lg border",
            props.expired ? "bg-muted" : "bg-white",
          )}
        >
          {props.expired ? (
            <Clock className="size-12 text-muted-foreground" aria-hidden />
          ) : props.qrPayload ? (
            <QrCode
              text={props.qrPayload}
              alt={t("transfer.lan.qrAlt")}
              level="M"
              margin={2}
              onError={props.onQrError}
              className="size-[224px] rounded-none fill-[#171717]"
            />
          ) : (
            <Spinner />
          )}
        </div>
        <p className="text-xs text-muted-foreground">
          {props.expired
            ? t("transfer.lan.expired")
            : t("transfer.lan.validFor", { minutes: props.minutes })}
        </p>
      </div>
    </section>
  );
}
