import { describe, expect, test } from "vitest";
import { isPublicIpv4, normalizeRouteAddress } from "./address";
import { validateRouteCatalog } from "./catalog";

const route = (baseUrl: string, id = "a", primary = true) => ({ id, name: id, baseUrl, primary });
const catalogOf = (...routes: unknown[]) => ({ schemaVersion: 1, version: "v", routes });
const OURS = "https://relay.example/v1";

test("reserved IPv4 blocks end where they should", () => {
  const reserved = ["100.64.0.0", "100.127.255.255", "172.31.0.1", "198.19.0.1", "255.0.0.1"];
  const open = ["100.63.255.255", "100.128.0.0", "172.32.0.1", "192.0.1.1", "223.255.255.255"];
  const malformed = ["8.8.8", "8.8.8.08", "8.8.8.256", "a.b.c.d"];
  expect([...reserved, ...open, ...malformed].filter(isPublicIpv4)).toEqual(open);
});

describe("a catalog", () => {
  test.each(["https://R1.relay.example/v1/", "https://www.web.example/v1", "https://8.8.8.8/v1"])(
    "may name %s",
    (address) => {
      const { routes } = validateRouteCatalog(catalogOf(route(address)), false);
      expect(routes[0]?.baseUrl).toBe(`${new URL(address).origin}/v1`);
    },
  );

  test.each([
    "https://evilrelay.example/v1",
    "https://api.web.example/v1",
    "http://relay.example/v1",
    "https://user@relay.example/v1",
    "https://relay.example/v1/x",
    "https://10.0.0.1/v1",
    "https://[2001:4860::1]/v1",
    "https://dev.example/v1",
    "http://127.0.0.1:8080/v1",
  ])("may not name %s", (address) => {
    const catalog = catalogOf(route(address));
    expect(() => validateRouteCatalog(catalog, false)).toThrow("Invalid route address");
  });

  test.each([
    [null, "Invalid route catalog"],
    [catalogOf(...Array(101).fill(route(OURS))), "Invalid route catalog"],
    [catalogOf({ ...route(OURS), name: " " }), "Invalid route entry"],
    [catalogOf(route(OURS), route(`${OURS}/`, "b", false)), "Duplicate route"],
    [catalogOf(route(OURS, "a", false)), "Invalid primary route"],
    [catalogOf(route(OURS), route("https://8.8.8.8/v1", "b")), "Invalid primary route"],
  ])("is refused (%#)", (catalog, message) => {
    expect(() => validateRouteCatalog(catalog, false)).toThrow(message);
  });

  test("in development holds development routes only", () => {
    const local = route("http://127.0.0.1:8080/v1");
    expect(validateRouteCatalog(catalogOf(local), true).routes).toEqual([local]);
    expect(() => validateRouteCatalog(catalogOf(local, route(OURS, "b", false)), true)).toThrow(
      "development routes only",
    );
  });
});

test("a typed address becomes its origin, if that is public and has nothing more to it", () => {
  expect(normalizeRouteAddress(" https://Own.example:8443/v1/ ", false)).toBe(
    "https://own.example:8443",
  );
  expect(normalizeRouteAddress("http://localhost:81", true)).toBe("http://localhost:81");
  expect(() => normalizeRouteAddress("own.example", false)).toThrow("请输入完整的 HTTPS 线路地址");
  for (const address of [
    "http://localhost:81",
    "http://own.example",
    "https://a.localhost",
    "https://0x7f.1",
    "https://[::1]",
    "https://own.example/api",
    "https://own.example/?k=1",
  ]) {
    expect(() => normalizeRouteAddress(address, false), address).toThrow("公网 HTTPS 地址");
  }
});
