import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { Button, ModalDialog } from "@/controls";
import { type FallbackChannel as Channel, serviceApi } from "@/frame/service";

const QUERY_KEY = ["fallback-channel"];

/** The outage that the user said no to, for this page's life. */
let declinedEpoch: string | null = null;

/** The free channel that the service offers while ChatGPT is down: asks once for each outage. */
export function FallbackChannel() {
  const queryClient = useQueryClient();
  const { data: state } = useQuery({
    queryKey: QUERY_KEY,
    queryFn: serviceApi.fallbackChannelState,
    refetchInterval: 60_000,
    refetchOnWindowFocus: "always",
  });
  const [declined, setDeclined] = useState(declinedEpoch);
  const [busy, setBusy] = useState(false);

  function decline(epoch: string | null) {
    declinedEpoch = epoch;
    setDeclined(epoch);
  }

  async function consent(accept: boolean) {
    if (!state?.epoch || busy) return;
    setBusy(true);
    try {
      const answer = await serviceApi.setFallbackChannelConsent(accept, state.epoch);
      if (answer.stale) decline(null);
      else if (!accept) decline(state.epoch);
      queryClient.setQueryData<Channel>(QUERY_KEY, answer);
    } catch {
      // The next poll tells how things stand.
    } finally {
      setBusy(false);
    }
  }

  if (!state?.available || !state.epoch) return null;
  if (state.consented) {
    return (
      <Pill>
        ChatGPT 服务暂不可用 · 当前由应急通道 {state.model} 接管,免费,不消耗算力余额
        <Button variant="outline" size="small" disabled={busy} onClick={() => void consent(false)}>
          停用
        </Button>
      </Pill>
    );
  }
  if (declined === state.epoch) {
    return (
      <Pill>
        ChatGPT 服务暂不可用 · 可启用免费应急通道继续工作
        <Button size="small" onClick={() => decline(null)}>
          启用
        </Button>
      </Pill>
    );
  }
  return (
    <ModalDialog
      title="ChatGPT 服务暂时不可用"
      width="medium"
      dismissDisabled
      onClose={() => void consent(false)}
      actions={
        <>
          <Button variant="outline" disabled={busy} onClick={() => void consent(false)}>
            暂不使用
          </Button>
          <Button data-autofocus disabled={busy} onClick={() => void consent(true)}>
            启用应急通道
          </Button>
        </>
      }
    >
      <div className="space-y-3">
        <p>ChatGPT 服务当前暂时不可用,当前工具无法正常响应。</p>
        <p>
          在恢复之前,您可以启用应急通道继续工作。该通道由 <strong>{state.model}</strong> 提供,
          <strong>费用由我们承担,不消耗您的算力余额</strong>。
        </p>
        <div className="rounded-lg border bg-muted/50 p-3 text-xs">
          <p className="font-medium">请您知悉,应急通道与当前工具存在以下差异</p>
          <ul className="mt-2 list-disc space-y-1 pl-5">
            <li>模型能力不同,复杂任务的表现可能下降;</li>
            <li>
              <strong>暂不支持图片识别与图片生成</strong>,也不支持文件输入 —— 此类内容将被忽略;
            </li>
            <li>服务恢复后将自动切回,无需您手动操作。</li>
          </ul>
        </div>
      </div>
    </ModalDialog>
  );
}

/** Pages leave this much room at their foot, so that the pill covers none of their content. */
const PILL_SPACE = "2.5rem";

function Pill({ children }: { children: React.ReactNode }) {
  useEffect(() => {
    const root = document.documentElement.style;
    root.setProperty("--floating-notice-space", PILL_SPACE);
    return () => void root.removeProperty("--floating-notice-space");
  }, []);
  return (
    <div
      role="status"
      className="fixed bottom-12 right-6 z-40 flex items-center gap-3 rounded-full border bg-card py-1.5 pl-4 pr-1.5 text-xs shadow-lg"
    >
      {children}
    </div>
  );
}
