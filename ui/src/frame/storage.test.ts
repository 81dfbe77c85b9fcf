import { afterEach, expect, test, vi } from "vitest";
import { removeRetiredKeys, storedFlag, storedJson, storedText } from "./storage";

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
});

test("a cleared flag leaves no key behind", () => {
  const flag = storedFlag("pelmora.flag");
  flag.write(true);
  expect(localStorage.getItem("pelmora.flag")).toBe("1");
  flag.write(false);
  expect(localStorage).toHaveLength(0);
});

test("damaged JSON reads as absent", () => {
  localStorage.setItem("pelmora.list", "[1,");
  expect(storedJson("pelmora.list", (value) => value ?? "default").read()).toBe("default");
});

test("a changing key keeps its values apart, and without a key nothing is stored", () => {
  let key: string | null = "pelmora.source.ann";
  const source = storedText(() => key);
  source.write("custom");
  key = "pelmora.source.bob";
  expect(source.read()).toBeNull();
  key = null;
  source.write("custom");
  expect(Object.keys(localStorage)).toEqual(["pelmora.source.ann"]);
});

test("storage that throws behaves as an empty one", () => {
  for (const method of ["getItem", "setItem", "removeItem"] as const) {
    vi.spyOn(Storage.prototype, method).mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
  }
  const text = storedText("pelmora.text");
  text.write("value");
  text.remove();
  expect(text.read()).toBeNull();
});

test("the retired keys go, and of the old development switch only its on state", () => {
  for (const key of ["pelmora.codexRelayMode", "pelmora.codexProxy.configModel"]) {
    localStorage.setItem(key, "x");
  }
  localStorage.setItem("pelmora.devMode", "1");
  removeRetiredKeys();
  expect(localStorage).toHaveLength(0);

  localStorage.setItem("pelmora.devMode", "0");
  removeRetiredKeys();
  expect(localStorage.getItem("pelmora.devMode")).toBe("0");
});
