import { type ComponentType, createElement, Fragment, type ReactElement } from "react";
import { create } from "zustand";

/**
 * Dialogs that belong to the window rather than to a view: they are opened from anywhere, also from
 * plain TypeScript, and outlive the menu or page that asked. The session's end closes them all.
 * A dialog that belongs to one view is simply rendered by that view.
 */

type Dialog<Props> = ComponentType<Props & { onClose(): void }>;

interface OpenDialog {
  key: number;
  element: ReactElement;
}

const useOpenDialogs = create<OpenDialog[]>(() => []);
let lastKey = 0;

const isA = (dialog: unknown) => (open: OpenDialog) => open.element.type === dialog;

/** Shows `dialog` with an `onClose` that removes it. If it is showing already, it is replaced. */
export function openDialog<Props extends object>(
  dialog: Dialog<Props>,
  ...[props]: object extends Omit<Props, "onClose">
    ? [props?: NoInfer<Omit<Props, "onClose">>]
    : [props: NoInfer<Omit<Props, "onClose">>]
): void {
  const key = ++lastKey;
  const onClose = () => remove((open) => open.key === key);
  const element = createElement(dialog, { ...(props as Props), onClose });
  closeDialog(dialog);
  useOpenDialogs.setState((all) => [...all, { key, element }], true);
}

export const closeDialog = <Props,>(dialog: Dialog<Props>) => remove(isA(dialog));
export const closeAllDialogs = () => remove(() => true);
export const isDialogOpen = <Props,>(dialog: Dialog<Props>) =>
  useOpenDialogs.getState().some(isA(dialog));
export const useAnyDialogOpen = () => useOpenDialogs((all) => all.length > 0);

function remove(matches: (open: OpenDialog) => boolean): void {
  useOpenDialogs.setState((all) => all.filter((open) => !matches(open)), true);
}

export function DialogHost() {
  return useOpenDialogs().map(({ key, element }) => <Fragment key={key}>{element}</Fragment>);
}
