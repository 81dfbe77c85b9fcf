// The phone bound to this computer: its live link, the dialog that shows the bind code until a
// phone has claimed it, and the one that ends the binding.

import { useCallback, useEffect, useRef, useState } from "react";
import { Button, ConfirmDialog, ModalDialog, QrCode, Spinner } from "@/controls";
import { errorText } from "@/frame/service";
import { machineLabel } from "@/frame/session";
import { type LinkStatus, type Pairing, remoteApi } from "./commands";
import { pathText } from "./link";

const PAIRING_POLL_MS = 2_500;

const two = (n: number) => String(n).padStart(2, "0");
export const shortPhone = (id: string) => `${id.slice(0, 12)}…`;

/** The phone's live link: how it travels, its delay and its traffic. */
export function PhoneLink({ link }: { link: LinkStatus | null }) {
  if (!link?.running) return null;
  if (link.sessions.length === 0) {
    return <div className="text-xs text-muted-foreground">待命中，此刻没有手机连着这台电脑</div>;
  }
  return (
    <ul className="space-y-1 pt-1 text-xs">
      {link.sessions.map((session) => (
        <li key={session.peer} className="flex flex-wrap gap-x-2">
          <span className="font-medium">{session.label || "手机"}</span>
          <span className="text-muted-foreground">{pathText(session.path)}</span>
          <span className="text-muted-foreground">
            {typeof session.rttMs === "number" && session.rttMs >= 0 ? `${session.rttMs}ms` : "—"}
          </span>
        </li>
      ))}
    </ul>
  );
}

export function BindDialog({
  onClose,
  onPaired,
}: {
  onClose(): void;
  onPaired(pairing: Pairing): void;
}) {
  const [code, setCode] = useState<{ code: string; expiresAt: number } | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [now, setNow] = useState(Date.now());
  // The page draws itself anew often; the poll runs on regardless, and tells of a pairing once.
  const paired = useRef(onPaired);
  paired.current = onPaired;
  const told = useRef(false);
  const drawFailed = useCallback(() => setFailure("二维码生成失败，请重试。"), []);

  const make = useCallback(async () => {
    setCode(null);
    setFailure(null);
    try {
      setCode(await remoteApi.bindCode((await machineLabel()) ?? ""));
      // Counted from its arrival, not from the last tick: a five-minute code shows 5:00.
      setNow(Date.now());
    } catch (error) {
      setFailure(errorText(error));
    }
  }, []);
  useEffect(() => void make(), [make]);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1_000);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => {
    const timer = setInterval(() => {
      void remoteApi.pairings().then(
        (list) => {
          if (!list[0] || told.current) return;
          told.current = true;
          paired.current(list[0]);
        },
        () => undefined,
      );
    }, PAIRING_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  const left = code ? Math.max(0, Math.ceil((code.expiresAt - now) / 1000)) : 0;
  const expired = code !== null && left === 0;
  return (
    <ModalDialog
      ariaLabel="用 Pelmora 手机客户端扫码绑定"
      title="用 Pelmora 手机客户端扫码绑定"
      onClose={onClose}
      actions={
        <Button variant="outline" onClick={onClose}>
          关闭
        </Button>
      }
    >
      <div className="flex flex-col items-center gap-3 py-2">
        {failure ? (
          <>
            <p className="text-sm text-destructive">{failure}</p>
            <Button size="small" onClick={() => void make()}>
              重新生成
            </Button>
          </>
        ) : code ? (
          <div className="relative">
            <QrCode
              alt="绑定二维码"
              text={JSON.stringify({ kind: "tessary-bind", v: 1, code: code.code })}
              level="M"
              margin={1}
              className={`size-[260px] fill-[#171717] ${expired ? "opacity-30" : ""}`}
              onError={drawFailed}
            />
            {expired && (
              <div className="absolute inset-0 flex flex-col items-center justify-center gap-2">
                <span className="text-sm font-medium">二维码已失效</span>
                <Button size="small" onClick={() => void make()}>
                  重新生成
                </Button>
              </div>
            )}
          </div>
        ) : (
          <Spinner />
        )}
        {/* A code that failed is neither being made nor waiting for a phone. */}
        {!failure && (
          <p className="text-xs text-muted-foreground">
            {code
              ? `等待手机扫码确认 · ${Math.floor(left / 60)}:${two(left % 60)} 后失效`
              : "正在生成二维码"}
          </p>
        )}
      </div>
    </ModalDialog>
  );
}

export function UnbindDialog({
  pairing,
  onClose,
  onDone,
  onError,
}: {
  pairing: Pairing;
  onClose(): void;
  onDone(message: string | null): void;
  onError(message: string): void;
}) {
  const [busy, setBusy] = useState(false);
  const name = pairing.label || shortPhone(pairing.phoneDeviceId);
  return (
    <ConfirmDialog
      ariaLabel="确认解除手机绑定"
      title="解除绑定这台手机？"
      description={`解除后，${name} 将不能再向这台电脑派发任务；如果之后还要使用，需要在这里重新出示二维码、由手机扫码绑定。 此操作不会退出账号，也不会删除历史任务。`}
      cancelLabel="取消"
      confirmLabel="确认解除绑定"
      busy={busy}
      busyLabel="解除绑定中"
      destructive
      onClose={onClose}
      onConfirm={() => {
        setBusy(true);
        remoteApi.revoke(pairing.id).then(
          ({ revoked }) => onDone(revoked ? null : "这台手机授权已不存在或已解除。"),
          (error: unknown) => onError(errorText(error)),
        );
      }}
    />
  );
}
