// The page's only way to the desktop shell and the back end.
import { host } from "./host";

export { appWindow, type Point, type Size } from "./appWindow";
export { invoke, listen } from "./channel";
export { dialogs, type DialogOptions, type FileFilter } from "./dialogs";
export type { WindowLabel } from "./host";
export type { Product } from "./product";
export { openStoreFile, type StoreFile } from "./storeFile";
export { application, autostart, notificationsPermitted, openUrl, revealInFolder } from "./system";

export const product = host.product;
