import { afterEach, expect, test } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { decideProxyNotice } from "./proxyNotice";

const KEY = "pelmora.proxyRequiredNotice.v1";

afterEach(() => localStorage.clear());

test.each([
  ["on the service's web domain", "pending", "https://www.web.example/v1", "none"],
  ["on another host", null, "https://other.example/v1", "none"],
  ["managed, without an address", "pending", null, "mdm"],
  ["managed, on this machine", null, "http://127.0.0.1:8080/v1", "mdm"],
  ["with no address at all", null, null, "none"],
])("a configuration %s leaves the notice %s", async (_, expected, baseUrl, source) => {
  fakeBridge.handle("read_codex_config_snapshot", () => ({ baseUrl, managedStatus: { source } }));
  await decideProxyNotice();
  expect(localStorage.getItem(KEY)).toBe(expected);
});

test("a notice that was seen is never decided again", async () => {
  localStorage.setItem(KEY, "seen");
  fakeBridge.handle("read_codex_config_snapshot", () => ({
    baseUrl: "https://web.example/v1",
    managedStatus: { source: "none" },
  }));
  await decideProxyNotice();
  expect(localStorage.getItem(KEY)).toBe("seen");
});
