import { once } from "node:events";
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, onTestFinished, test } from "vitest";
import { Desktop } from "../support/desktop";

let desktop: Desktop;
beforeAll(async () => {
  desktop = await Desktop.start({ product: { version: "9.8.7" } });
  // The UI sizes the window as it first renders, which must not cross a test's own change.
  await desktop.page.waitForSelector("#root > *");
});
afterAll(() => desktop.dispose());

describe("the bridge", () => {
  test("gives the embedded page its product settings and its window", async () => {
    const seen = await desktop.page.evaluate(() => ({
      origin: location.origin,
      secure: isSecureContext,
      size: [innerWidth, innerHeight],
      label: window.pelmoraHost!.windowLabel,
      version: window.pelmoraHost!.product.version,
    }));
    expect(seen).toMatchObject({ origin: "pelmora://localhost", secure: true });
    expect(seen).toMatchObject({ size: [760, 720], label: "main", version: "9.8.7" });
  });

  test("carries synchronous and asynchronous commands, their failures and events", async () => {
    const proxyChanges = await desktop.record("network-proxy-changed");
    expect(await desktop.invoke("plugin:app|version")).toBe("9.8.7");
    expect(await desktop.invoke("notification_authorization")).toBe("unknown");
    expect(await desktop.invoke("set_network_proxy_mode", { mode: "system" })).toEqual({
      mode: "system",
    });
    await expect.poll(proxyChanges).toEqual([{ mode: "system" }]);
    await expect(desktop.invoke("nothing")).rejects.toBe("Command nothing not found");
    await expect(desktop.invoke("plugin:opener|open_path", { path: "/" })).rejects.toBe(
      "Command plugin:opener|open_path not allowed by ACL",
    );
    // Granted to the window, but nothing here provides it.
    await expect(desktop.invoke("plugin:window|is_visible")).rejects.toBe(
      "Command plugin:window|is_visible not found",
    );
  });

  test("leaves numbers and text as they are", async () => {
    const value = '[1.0,18446744073709551615,-9223372036854775808,"你好🙂"]';
    const reply = await desktop.page.evaluate((json) => {
      const key = '"path":"settings.json","key":"numbers"';
      void window.pelmoraHost!.call("plugin:store|set", `{${key},"value":${json}}`);
      return window.pelmoraHost!.call("plugin:store|get", `{${key}}`);
    }, value);
    expect(reply).toEqual({ ok: true, json: `{"value":${value}}` });
  });

  test("changes the calling window", async () => {
    await desktop.invoke("plugin:window|set_title", { title: "Pelmora · 自定义" });
    expect(await desktop.invoke("plugin:window|title")).toBe("Pelmora · 自定义");

    await desktop.invoke("plugin:window|set_size", { width: 300, height: 300 });
    await expect
      .poll(() => desktop.page.evaluate(() => [innerWidth, innerHeight]))
      .toEqual([300, 640]);
  });
});

describe("the page's confinement", () => {
  test("a plain request to loopback is refused, and a WebSocket reaches it", async () => {
    const arrived: string[] = [];
    const server = createServer((request, response) => {
      arrived.push(`request ${request.url}`);
      response.end();
    }).on("upgrade", (request, socket) => {
      arrived.push(`socket from ${request.headers.origin}`);
      socket.destroy();
    });
    await once(server.listen(0, "127.0.0.1"), "listening");
    onTestFinished(() => void server.close());

    const violations = await desktop.page.evaluate(
      async (port) => {
        const directives: string[] = [];
        document.addEventListener("securitypolicyviolation", (event) =>
          directives.push(event.violatedDirective),
        );
        await fetch(`http://127.0.0.1:${port}/`, { mode: "no-cors" }).catch(() => {});
        await Object.assign(new Image(), { src: `http://127.0.0.1:${port}/a.png` })
          .decode()
          .catch(() => {});
        await new Promise((closed) => (new WebSocket(`ws://127.0.0.1:${port}/`).onclose = closed));
        return directives;
      },
      (server.address() as AddressInfo).port,
    );

    expect(violations).toEqual(["connect-src", "img-src"]);
    expect(arrived).toEqual(["socket from pelmora://localhost"]);
  });

  test("the window stays on its page, and only web links open outside", async () => {
    await expect(
      desktop.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }),
    ).rejects.toBe("Not allowed to open url file:///etc/passwd");
    const links = [
      { href: "file:///etc/passwd", target: "" },
      { href: "http://127.0.0.1:1/inside", target: "" },
      { href: "ms-settings:display", target: "_blank" },
      { href: "https://docs.example/outside", target: "_blank" },
    ];
    for (const link of links) {
      await desktop.page.evaluate((attributes) => {
        document.body.append(Object.assign(document.createElement("a"), attributes));
        (document.body.lastElementChild as HTMLElement).click();
      }, link);
    }
    await expect.poll(() => desktop.openedUrls).toEqual(["https://docs.example/outside"]);

    await desktop.invoke("plugin:opener|open_url", { url: "mailto:help@docs.example" });
    await expect.poll(() => desktop.openedUrls.at(-1)).toBe("mailto:help@docs.example");
    expect(await desktop.page.evaluate(() => location.href)).toBe("pelmora://localhost/index.html");
  });
});

describe("a page that tries to leave", () => {
  /** The page shows the application's document again, and its bridge answers. */
  async function expectAnswering() {
    await expect
      .poll(() => desktop.page.evaluate(() => location.href).catch(() => ""))
      .toBe("pelmora://localhost/index.html");
    await desktop.page.waitForFunction(() => document.readyState === "complete");
    expect(await desktop.invoke("plugin:app|version")).toBe("9.8.7");
  }

  test("opens no window by script, and goes on answering", async () => {
    // Puppeteer's evaluation counts as the user's gesture, as a click in the page does.
    const opened = await desktop.page.evaluate(() =>
      [
        window.open("http://127.0.0.1:1/popup"),
        window.open("https://docs.example/script", "_blank", "noopener,noreferrer"),
        window.open("about:blank"),
        window.open("javascript:alert(1)"),
      ].map((popup) => popup === null),
    );
    expect(opened).toEqual([true, true, true, true]);
    await expectAnswering();
    // Web addresses go to the system's browser, as links do, and nothing else goes anywhere.
    await expect
      .poll(() => desktop.openedUrls.slice(-2).sort())
      .toEqual(["http://127.0.0.1:1/popup", "https://docs.example/script"]);
  });

  test("stays on the application's own documents", async () => {
    for (const leave of [
      () => (location.href = "about:blank"),
      () => location.replace("about:blank#x"),
      () => void window.open("about:blank", "_self"),
      () => (location.href = "data:text/html,<p>elsewhere</p>"),
      // Our origin, but no document of ours: a missing one, and a file that is not a page.
      () => (location.href = "/nothing.html"),
      () => (location.href = "/favicon.svg"),
    ]) {
      await desktop.page.evaluate(leave).catch(() => {}); // Its document may be gone by the answer.
      await expectAnswering();
    }
  });
});

test("local storage and store files survive a restart", async () => {
  await desktop.page.evaluate(() => localStorage.setItem("kept", "yes"));
  const session = { path: "session.json", key: "session" };
  await desktop.invoke("plugin:store|set", { ...session, value: { token: "secret-token" } });
  await desktop.invoke("plugin:store|save", session);

  await desktop.restart();

  expect(await desktop.page.evaluate(() => localStorage.getItem("kept"))).toBe("yes");
  expect(await desktop.invoke("plugin:store|get", session)).toEqual({
    value: { token: "secret-token" },
  });
  expect(readFileSync(join(desktop.dataFolder, "session.json"), "utf8")).not.toContain(
    "secret-token",
  );
});
