import * as Radix from "@radix-ui/react-dialog";
import { type LucideIcon, X } from "lucide-react";
import { type ReactNode, useState } from "react";
import { useI18n } from "@/frame/texts";
import { Button } from "./Button";
import { cn } from "./cn";
import { Notice } from "./Notice";

const WIDTHS = {
  default: "max-w-[400px]",
  medium: "max-w-[460px]",
  wide: "max-w-2xl",
  full: "max-w-4xl",
};

interface ModalDialogProps {
  /** The heading. A dialog that draws its own gives `ariaLabel` instead. */
  title?: string;
  /** Drawn before the heading, in the colour of the dialog's tone. */
  icon?: LucideIcon;
  iconClassName?: string;
  ariaLabel?: string;
  description?: ReactNode;
  /** The buttons, the main one last. They stay in view while the body scrolls. */
  actions?: ReactNode;
  width?: keyof typeof WIDTHS;
  onClose(): void;
  closeLabel?: string;
  /** Neither Escape, the backdrop nor the close button closes the dialog. */
  dismissDisabled?: boolean;
  /** Shown above a screen that covers the window, such as the forced update. */
  topmost?: boolean;
  children?: ReactNode;
}

/** What has the focus; for an item of a menu, which is about to close, the menu's button. */
function focusOwner(): HTMLElement | null {
  const focused = document.activeElement as HTMLElement | null;
  const menuButtonId = focused?.closest("[role='menu']")?.getAttribute("aria-labelledby");
  return menuButtonId ? document.getElementById(menuButtonId) : focused;
}

/**
 * A modal dialog, open while it is mounted. The focus goes to the element marked `data-autofocus`,
 * else to the box, and afterwards back to where it came from.
 */
export function ModalDialog({
  title,
  icon: Icon,
  iconClassName,
  ariaLabel,
  description,
  actions,
  width = "default",
  onClose,
  closeLabel,
  dismissDisabled = false,
  topmost = false,
  children,
}: ModalDialogProps) {
  const { t } = useI18n();
  const [opener] = useState(focusOwner);

  function takeFocus(event: Event) {
    event.preventDefault();
    const box = event.target as HTMLElement;
    (box.querySelector<HTMLElement>("[data-autofocus]") ?? box).focus();
  }

  function returnFocus(event: Event) {
    event.preventDefault();
    // The owner may have moved the focus on purpose when the dialog closed.
    if (document.activeElement === document.body) opener?.focus();
  }

  return (
    <Radix.Root open onOpenChange={() => dismissDisabled || onClose()}>
      <Radix.Portal>
        {/* Not Radix's overlay, whose scroll lock would freeze the lists that open from the box. */}
        <div
          style={{ pointerEvents: "auto" }}
          {...(topmost && { "data-topmost": "" })}
          className={cn(
            "fixed inset-0 flex animate-fade items-center justify-center bg-black/40 p-6 dark:bg-black/60",
            topmost ? "z-[70]" : "z-50",
          )}
        >
          <Radix.Content
            aria-modal
            {...(ariaLabel && { "aria-label": ariaLabel, "aria-labelledby": undefined })}
            {...(!description && { "aria-describedby": undefined })}
            onOpenAutoFocus={takeFocus}
            onCloseAutoFocus={returnFocus}
            className={cn(
              "floating relative flex max-h-full w-full animate-rise flex-col gap-4 py-6",
              WIDTHS[width],
            )}
          >
            <header className={cn("space-y-1.5 px-6", !title && "sr-only")}>
              <Radix.Title
                className={cn("pr-8 text-base font-semibold", Icon && "flex items-center gap-2")}
              >
                {Icon && <Icon aria-hidden className={cn("size-5 shrink-0", iconClassName)} />}
                {title ?? ariaLabel}
              </Radix.Title>
              {description && (
                <Radix.Description className="whitespace-pre-line leading-relaxed text-muted-foreground">
                  {description}
                </Radix.Description>
              )}
            </header>
            <div className="-my-1 space-y-4 overflow-y-auto px-6 py-1 empty:hidden">{children}</div>
            {actions && (
              <footer className="flex flex-wrap justify-end gap-2 px-6 pt-2">{actions}</footer>
            )}
            <Button
              variant="ghost"
              size="icon"
              icon={X}
              aria-label={closeLabel ?? t("common.close")}
              disabled={dismissDisabled}
              onClick={onClose}
              className="absolute right-4 top-5"
            />
          </Radix.Content>
        </div>
      </Radix.Portal>
    </Radix.Root>
  );
}

interface ConfirmDialogProps extends Omit<ModalDialogProps, "actions" | "dismissDisabled"> {
  confirmLabel: string;
  cancelLabel?: string;
  destructive?: boolean;
  confirmDisabled?: boolean;
  /** Once the question is answered, only the way out is left. */
  confirmHidden?: boolean;
  /** The confirmed action is running: the dialog cannot be left. */
  busy?: boolean;
  busyLabel?: string;
  error?: string | null;
  onConfirm(): void;
}

/** A question with two answers. */
export function ConfirmDialog({
  confirmLabel,
  cancelLabel,
  destructive,
  confirmDisabled,
  confirmHidden,
  busy,
  busyLabel = confirmLabel,
  error,
  onConfirm,
  children,
  ...dialog
}: ConfirmDialogProps) {
  const { t } = useI18n();
  const actions = (
    <>
      <Button variant="outline" disabled={busy} onClick={dialog.onClose}>
        {cancelLabel ?? t("common.cancel")}
      </Button>
      {!confirmHidden && (
        <Button
          variant={destructive ? "destructive" : "default"}
          disabled={confirmDisabled}
          busy={busy}
          onClick={onConfirm}
        >
          {busy ? busyLabel : confirmLabel}
        </Button>
      )}
    </>
  );
  return (
    <ModalDialog {...dialog} dismissDisabled={busy} actions={actions}>
      {children}
      {error && <Notice>{error}</Notice>}
    </ModalDialog>
  );
}

/** Asks before edits are thrown away. */
export function UnsavedChangesDialog(props: { onKeep(): void; onDiscard(): void }) {
  const { t } = useI18n();
  return (
    <ConfirmDialog
      destructive
      title={t("feature.unsavedTitle")}
      description={t("feature.unsavedBody")}
      cancelLabel={t("feature.keepEditing")}
      confirmLabel={t("feature.discard")}
      onClose={props.onKeep}
      onConfirm={props.onDiscard}
    />
  );
}
