import { useMutation, useQueryClient } from "@tanstack/react-query";
import { Laptop, RefreshCw, Smartphone } from "lucide-react";
import { useState } from "react";
import { Badge, Button, Card, ConfirmDialog, Notice, Skeleton } from "@/controls";
import { formatShortDateTime } from "@/frame/dates";
import {
  type AccountDevice,
  errorText,
  serviceApi,
  serviceKeys,
  useAccountDevices,
} from "@/frame/service";
import { deviceName, desktopLimit, shortDeviceId } from "./devices";
import { useI18n } from "./texts";

/** The computers and phones signed in to the account; any but this one can be signed out. */
export function DevicesCard() {
  const { t } = useI18n();
  const queryClient = useQueryClient();
  const devices = useAccountDevices();
  const [asked, setAsked] = useState<AccountDevice | null>(null);
  const revoke = useMutation({
    mutationFn: (device: AccountDevice) =>
      serviceApi.revokeAccountDevice(device.kind, device.deviceId),
    onSuccess() {
      setAsked(null);
      void queryClient.invalidateQueries({ queryKey: serviceKeys.accountDevices });
    },
  });

  const list = devices.data?.devices ?? [];
  const limit = desktopLimit(devices.data ?? {});
  const desktops = list.filter(({ kind }) => kind === "desktop").length;

  return (
    <Card
      title={t("settings.devices.title")}
      description={t("settings.devices.desc", { max: limit })}
      actions={
        <>
          <Badge className="tabular-nums">
            {desktops}/{limit}
          </Badge>
          <Button
            variant="ghost"
            size="small"
            icon={RefreshCw}
            disabled={devices.isFetching}
            onClick={() => void devices.refetch()}
          >
            {t("settings.devices.refresh")}
          </Button>
        </>
      }
    >
      {devices.isPending ? (
        <div className="space-y-2">
          <Skeleton className="h-10" />
          <Skeleton className="h-10" />
        </div>
      ) : devices.isError ? (
        <Notice>{errorText(devices.error)}</Notice>
      ) : list.length === 0 ? (
        <p className="text-xs text-muted-foreground">{t("settings.devices.empty")}</p>
      ) : (
        <ul className="divide-y divide-border">
          {list.map((device) => (
            <DeviceRow
              key={`${device.kind}:${device.deviceId}`}
              device={device}
              revoking={revoke.isPending}
              onRevoke={() => {
                revoke.reset();
                setAsked(device);
              }}
            />
          ))}
        </ul>
      )}
      {asked && (
        <ConfirmDialog
          title={t("settings.devices.revokeTitle")}
          description={t("settings.devices.revokeDesc", { name: deviceName(asked) })}
          confirmLabel={t("settings.devices.revokeConfirm")}
          busyLabel={t("settings.devices.revoking")}
          destructive
          busy={revoke.isPending}
          error={revoke.error ? errorText(revoke.error) : null}
          onConfirm={() => revoke.mutate(asked)}
          onClose={() => setAsked(null)}
        />
      )}
    </Card>
  );
}

function DeviceRow(props: { device: AccountDevice; revoking: boolean; onRevoke(): void }) {
  const { t } = useI18n();
  const { device } = props;
  const mobile = device.kind === "mobile";
  const Icon = mobile ? Smartphone : Laptop;
  const presence = mobile
    ? t("settings.devices.mobileActive")
    : device.lastSeenAt
      ? t(device.online ? "settings.devices.onlineAt" : "settings.devices.lastSeen", {
          time: formatShortDateTime(device.lastSeenAt),
        })
      : t("settings.devices.neverSeen");
  return (
    <li className="flex items-center gap-3 py-2.5">
      <Icon className="shrink-0 text-muted-foreground" aria-hidden />
      <div className="min-w-0 flex-1">
        <p className="truncate font-medium">{deviceName(device)}</p>
        <p className="text-xs text-muted-foreground">
          {[
            t("settings.devices.loginAt", { time: formatShortDateTime(device.createdAt) }),
            presence,
            shortDeviceId(device.deviceId),
          ].join(" · ")}
        </p>
      </div>
      {device.current ? (
        <Badge tone="success">{t("settings.devices.current")}</Badge>
      ) : (
        <Button variant="outline" size="small" disabled={props.revoking} onClick={props.onRevoke}>
          {t("settings.devices.revoke")}
        </Button>
      )}
    </li>
  );
}
