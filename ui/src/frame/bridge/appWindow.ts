import { invoke, listen } from "./channel";
import { host } from "./host";

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

/** The window that shows this page. Only the main window may change itself. */
export const appWindow = {
  label: host.windowLabel,
  title: () => invoke<string>("plugin:window|title"),
  setTitle: (title: string) => invoke("plugin:window|set_title", { title }),
  /** In logical pixels, without the frame. */
  setSize: (size: Size) => invoke("plugin:window|set_size", size),
  center: () => invoke("plugin:window|center"),
  show: () => invoke("plugin:window|show"),
  focus: () => invoke("plugin:window|set_focus"),
  /** In physical pixels of the desktop, like `outerSize` and `cursorPosition`. */
  outerPosition: () => invoke<Point>("plugin:window|outer_position"),
  outerSize: () => invoke<Size>("plugin:window|outer_size"),
  cursorPosition: () => invoke<Point>("plugin:window|cursor_position"),
  onFocusChange: (handler: (focused: boolean) => void) => listen("window-focus-changed", handler),
};
