// Codex cannot reach the service unless Pelmora runs, so Pelmora starts with the system.

import { useMutation, useQuery } from "@tanstack/react-query";
import { autostart } from "@/frame/bridge";
import { reportFailure } from "@/frame/service";
import { storedFlag } from "@/frame/storage";

const defaultApplied = storedFlag("pelmora.autoLaunch.defaultApplied");

/** Only ever once, so that the user's own choice stands. */
export function applyAutoLaunchDefault(): void {
  if (defaultApplied.read()) return;
  defaultApplied.write(true);
  autostart.setEnabled(true).catch(() => {});
}

/** The state of a switch that moves at once. A failure is reported under `path`. */
export function useAutoLaunch(path: string) {
  const stored = useQuery({
    queryKey: ["auto-launch"],
    queryFn: () => autostart.isEnabled().catch(() => false),
  });
  const change = useMutation({
    mutationFn: (enabled: boolean) =>
      autostart.setEnabled(enabled).then(
        () => null,
        (failure) => reportFailure(failure, { path }),
      ),
    onSettled: () => stored.refetch(),
  });
  return {
    /** Undefined until it is known. */
    enabled: change.isPending ? change.variables : stored.data,
    changing: change.isPending,
    error: change.data,
    setEnabled: (enabled: boolean) => change.mutate(enabled),
  };
}
