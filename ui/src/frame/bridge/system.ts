import { invoke } from "./channel";

/** Opens a web, mail or telephone address in the user's program for it; refuses any other. */
export const openUrl = (url: string) => invoke("plugin:opener|open_url", { url });

/** Shows a file, selected, in the system's file manager. */
export const revealInFolder = (path: string) =>
  invoke("plugin:opener|reveal_item_in_dir", { path });

/** Starting hidden when the user logs on. */
export const autostart = {
  isEnabled: () => invoke<boolean>("plugin:autostart|is_enabled"),
  setEnabled: (enabled: boolean) =>
    invoke(enabled ? "plugin:autostart|enable" : "plugin:autostart|disable"),
};

/** The running application. Both ways out shut the back end down in order first. */
export const application = {
  version: () => invoke<string>("plugin:app|version"),
  exit: (code = 0) => invoke("plugin:process|exit", { code }),
  restart: () => invoke("plugin:process|restart"),
};

export const notificationsPermitted = () =>
  invoke<boolean>("plugin:notification|is_permission_granted");
