import { Activity } from "lucide-react";
import { useEffect, useState } from "react";
import { cn } from "@/controls";
import { GatewayApi } from "@/features/gateway/commands";
import { StatusBarItem } from "@/frame/shell";
import { useI18n } from "./texts";
import { formatRate, type Throughput, ThroughputSampler } from "./throughput";

const SAMPLE_MS = 250;
const IDLE: Throughput = { rate: 0, active: false };

/** The timer runs only while there is traffic, so an idle window costs nothing. */
function useThroughput(): Throughput {
  const [shown, setShown] = useState(IDLE);
  useEffect(() => {
    const sampler = new ThroughputSampler();
    let timer: ReturnType<typeof setTimeout> | undefined;

    function tick() {
      const sample = sampler.sample(performance.now());
      const next = sampler.settled ? IDLE : sample;
      setShown((last) => (last.rate === next.rate && last.active === next.active ? last : next));
      timer = sampler.settled ? undefined : setTimeout(tick, SAMPLE_MS);
    }

    const stopListening = GatewayApi.onRequestEvent((event) => {
      sampler.record(event, performance.now());
      timer ??= setTimeout(tick, SAMPLE_MS);
    });
    return () => {
      stopListening();
      clearTimeout(timer);
    };
  }, []);
  return shown;
}

export function ThroughputBadge() {
  const { t } = useI18n();
  const { rate, active } = useThroughput();
  return (
    <StatusBarItem tip={t("proxy.tp.tip")} className={active ? "text-foreground" : "opacity-70"}>
      <Activity className={cn(active && "text-primary")} />
      {active || rate > 0 ? t("proxy.tp.downlink", { n: formatRate(rate) }) : t("proxy.tp.idle")}
    </StatusBarItem>
  );
}
