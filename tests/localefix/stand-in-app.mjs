// Stands in for the Codex desktop app on a system without its app store: as the app does on
// start, it follows the automatic proxy configuration of the user's settings to the ChatGPT site,
// and then stays while that connection lasts.

/* global process, fetch, setInterval */

import { readFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";

const settings = join(
  process.env.XDG_CONFIG_HOME ?? join(process.env.HOME, ".config"),
  "internet-settings.reg",
);
const pac = /"AutoConfigURL"="([^"]*)"/.exec(readFileSync(settings, "utf8"))?.[1];
const script = await (await fetch(pac)).text();
const [, port] = /PROXY 127\.0\.0\.1:(\d+)/.exec(script);

const socket = connect(Number(port), "127.0.0.1", () =>
  socket.write("CONNECT chatgpt.com:443 HTTP/1.1\r\nHost: chatgpt.com:443\r\n\r\n"),
);
socket.on("error", () => {});
// Once the fix's proxy has gone (stopped, or ended with a back end that was killed), nothing is left
// for it to show, and no test leaves it behind.
socket.resume().on("close", () => process.exit(0));
setInterval(() => {}, 60_000);
