import { useRef, useState } from "react";

/**
 * A switch whose change runs one call at a time. It shows the wanted value at once; when the call
 * fails, it shows what `readBack` finds. Clicks while a change runs are ignored.
 */
export function useGuardedSwitch(
  change: (on: boolean) => Promise<unknown>,
  readBack: () => Promise<boolean>,
) {
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  async function toggle(on: boolean) {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setShown(on);
    try {
      await change(on);
    } catch {
      setShown(await readBack().catch(() => false));
    } finally {
      running.current = false;
      setBusy(false);
    }
  }
  return { shown, setShown, busy, toggle };
}
