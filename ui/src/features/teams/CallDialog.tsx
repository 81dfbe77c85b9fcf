import { useMutation } from "@tanstack/react-query";
import type { ReactNode } from "react";
import { ConfirmDialog } from "@/controls";
import { errorText } from "@/frame/service";

/**
 * A confirmation that runs one call: it cannot be dismissed while the call runs, shows the call's
 * failure inside, and closes once `onDone` has taken the answer.
 */
export function CallDialog<Answer>({
  call,
  onDone,
  onClose,
  canConfirm = true,
  confirm,
  children,
  ...dialog
}: {
  title: string;
  confirm: string;
  busyLabel: string;
  destructive?: boolean;
  call(): Promise<Answer>;
  onDone?(answer: Answer): void;
  canConfirm?: boolean;
  onClose(): void;
  children: ReactNode;
}) {
  const run = useMutation({
    mutationFn: call,
    onSuccess: (answer) => {
      onDone?.(answer);
      onClose();
    },
  });
  return (
    <ConfirmDialog
      {...dialog}
      onClose={onClose}
      confirmLabel={confirm}
      confirmDisabled={!canConfirm}
      busy={run.isPending}
      error={run.error == null ? null : errorText(run.error)}
      onConfirm={() => run.mutate()}
    >
      <div className="space-y-3 text-sm">{children}</div>
    </ConfirmDialog>
  );
}
