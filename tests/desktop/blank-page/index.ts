import { fileURLToPath } from "node:url";

/** Puts an empty page in the UI's place, so that only the test talks to the tray and the window. */
export const BLANK_PAGE = { PELMORA_UI: fileURLToPath(new URL(".", import.meta.url)) };
