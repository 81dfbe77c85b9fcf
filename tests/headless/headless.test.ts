// The back end without windows, fed lines as a script or a person would type them.

import { spawn } from "node:child_process";
import { once } from "node:events";
import { createInterface } from "node:readline";
import { expect, onTestFinished, test } from "vitest";
import { HEADLESS } from "../support/headless";
import { Home } from "../support/home";

test("answers an unknown command and a malformed line, and goes on answering", async () => {
  const home = Home.temporary();
  onTestFinished(() => home.remove());
  const child = spawn(HEADLESS, { env: home.env });
  const lines: unknown[] = [];
  createInterface(child.stdout).on("line", (text) => lines.push(JSON.parse(text)));
  const closed = once(child, "close");

  child.stdin.end(
    [
      `{"id":1,"command":"no_such_command","args":{}}`,
      `{"id":2,"command":`,
      `plain words`,
      `{"id":3}`,
      ``,
      `{"id":4,"command":"network_route_snapshot"}`,
      `{"id":"five","command":"set_network_proxy_mode","args":{"mode":"nowhere"}}`,
      `{"id":6,"command":"set_network_proxy_mode","args":{"mode":"direct"}}`,
    ].join("\n") + "\n",
  );
  const [code] = await closed;

  const answers = lines.filter((line) => !(line as { event?: string }).event);
  expect(answers).toEqual(
    expect.arrayContaining([
      { id: 1, error: "Command no_such_command not found" },
      { id: null, error: "invalid request: EOF while parsing a value at line 1 column 18" },
      { id: null, error: "invalid request: expected value at line 1 column 1" },
      { id: 3, error: "invalid request: missing field `command` at line 1 column 8" },
      { id: 4, ok: expect.objectContaining({ revision: 0 }) },
      {
        id: "five",
        error:
          "invalid args `mode` for command `set_network_proxy_mode`: " +
          "unknown variant `nowhere`, expected `direct` or `system`",
      },
      { id: 6, ok: { mode: "direct" } },
    ]),
  );
  expect(answers).toHaveLength(7);
  expect(lines).toContainEqual({ event: "network-proxy-changed", payload: { mode: "direct" } });
  expect(code).toBe(0);
});
