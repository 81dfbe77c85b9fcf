import { expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { openExternalUrl } from "./externalUrl";

test("only web addresses are opened, in their normal form", async () => {
  fakeBridge.handle("plugin:opener|open_url", () => null);
  for (const url of ["file:///etc/passwd", "javascript:1", "example.com", " HTTPS://Example.com"]) {
    await openExternalUrl(url);
  }
  expect(fakeBridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://example.com/" }]);
});
