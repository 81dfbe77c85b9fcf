// A coding tool's window whose model menu holds prefixed provider entries; it only illustrates.

import { Check, ChevronDown } from "lucide-react";
import { useEffect, useState } from "react";
import { useI18n } from "./texts";

const ENTRIES = ["gpt-5.2", "gpt-5.2-codex", "relay--deepseek-v4-pro", "relay--glm-5.3"];
const STEP_MS = 900;

export function InjectionDemo() {
  const { t } = useI18n();
  const [chosen, setChosen] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setChosen((index) => (index + 1) % ENTRIES.length), STEP_MS);
    return () => clearInterval(timer);
  }, []);

  return (
    <figure aria-label={t("catalogInject.demo")} className="w-64 space-y-2 text-xs">
      <div className="overflow-hidden rounded-md border bg-background">
        <div className="flex items-center gap-1 border-b px-2 py-1.5">
          {["bg-destructive/60", "bg-warning/60", "bg-success/60"].map((tone) => (
            <span key={tone} className={`size-2 rounded-full ${tone}`} />
          ))}
          <span className="ml-2 text-muted-foreground">Codex</span>
        </div>
        <div className="space-y-1 p-2">
          <div className="flex items-center justify-between rounded border px-2 py-1 font-mono">
            {ENTRIES[chosen]}
            <ChevronDown className="size-3" />
          </div>
          <ul className="rounded border p-1 font-mono shadow-floating">
            {ENTRIES.map((entry, index) => (
              <li
                key={entry}
                className={`flex items-center justify-between rounded px-1.5 py-0.5 transition-colors ${
                  index === chosen ? "bg-primary/15 text-primary" : ""
                }`}
              >
                <span className={entry.includes("--") ? "text-warning" : ""}>{entry}</span>
                {index === chosen && <Check className="size-3" />}
              </li>
            ))}
          </ul>
        </div>
      </div>
      <figcaption className="text-muted-foreground">{t("catalogInject.demo")}</figcaption>
    </figure>
  );
}
