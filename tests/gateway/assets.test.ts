// The images of Codex's turns, uploaded once through the real back end to the stand-in service.

import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { runCodex } from "../support/codex";
import { GatewaySetup } from "../support/gateway";

let setup: GatewaySetup;

beforeEach(async () => {
  setup = await GatewaySetup.start();
});

afterEach(() => setup.stop());

test("an image that Codex sends with two turns is uploaded once", async () => {
  await setup.pointCodexAtGateway();
  const picture = join(setup.home.project, "picture.png");
  execFileSync("convert-im6", ["-size", "64x48", "gradient:red-blue", picture]);
  setup.service.model.script(
    { toolCall: { name: "exec_command", arguments: { cmd: "echo seen" } } },
    { text: "A gradient." },
  );

  const run = await runCodex(setup.home, "What is in it?", [`--image=${picture}`]);

  expect(run, run.stderr).toMatchObject({ exitCode: 0, answer: "A gradient." });
  expect(setup.service.requestsTo("/api/relay/presign-image")).toHaveLength(1);
  const images = setup.service.model.requests.map(
    (request) => JSON.stringify(request.input).match(/"image_url":"([^"]+)"/)?.[1],
  );
  expect(images).toHaveLength(2);
  expect(images[0]).toMatch(new RegExp(`^${setup.service.origin}/uploads/`));
  expect(images[1]).toBe(images[0]);
  const ends = setup.backend
    .events<{ kind: string; images: number | null }>("codex-proxy-event")
    .filter((event) => event.kind === "end");
  expect(ends.map((event) => event.images)).toEqual([1, 1]);
});
