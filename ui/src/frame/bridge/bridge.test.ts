import { expect, test } from "vitest";
import { invoke, openStoreFile } from ".";
import { fakeBridge } from "./testing/fakeBridge";

test("a failure arrives as the JSON value that was sent", async () => {
  fakeBridge.handle("pair", () => Promise.reject({ code: "expired" }));
  await expect(invoke("pair")).rejects.toEqual({ code: "expired" });
});

test("a store file tells an absent key from a null value", async () => {
  const store = await openStoreFile("settings.json");
  await store.set("theme", null);
  expect(await store.get("theme")).toBeNull();
  expect(await store.get("language")).toBeUndefined();
});
