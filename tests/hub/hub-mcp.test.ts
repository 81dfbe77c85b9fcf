// "pelmora --hub-mcp": the team query tools, driven by the MCP SDK's own client over stdio.

import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { afterAll, beforeAll, expect, onTestFinished, test } from "vitest";
import { StandInService } from "../../tools/service/service";
import { BUILD } from "../support/desktop";
import { Home } from "../support/home";
import { RealProxy } from "../support/proxy";
import { withStandInService } from "../support/signed-in";

const EXECUTABLE = process.env.PELMORA_EXECUTABLE ?? join(BUILD, "dev/bin/pelmora");

let home: Home;
let productFile: string;

afterAll(() => home?.remove());
const setup = withStandInService("file");
beforeAll(() => {
  home = Home.temporary();
  productFile = join(home.path, "product.json");
  setup.service.writeProductFile(productFile);
});

interface ToolText {
  content: { type: string; text: string }[];
  isError: boolean;
}

async function connect(env: Record<string, string> = {}): Promise<Client> {
  const transport = new StdioClientTransport({
    command: EXECUTABLE,
    args: ["--hub-mcp"],
    env: {
      ...home.env,
      PELMORA_PRODUCT_FILE: productFile,
      MORAPEL_HUB_MANAGED: "1",
      MORAPEL_HUB_RELAY_URL: `${setup.service.origin}/remote-ws`,
      MORAPEL_HUB_API_KEY: setup.service.signIn().relayKey,
      ...env,
    },
    stderr: "pipe",
  });
  const client = new Client({ name: "hub-test", version: "1.0.0" });
  await client.connect(transport);
  onTestFinished(() => client.close());
  return client;
}

async function call(client: Client, name: string, args: Record<string, unknown> = {}) {
  return (await client.callTool({ name, arguments: args })) as unknown as ToolText;
}

test("lists the three tools and answers a question through the team hub", async () => {
  const client = await connect();
  expect(client.getServerVersion()).toMatchObject({ name: "pelmora-hub" });
  expect(client.getInstructions()).toContain("一次只查询一个最相关角色");
  const { tools } = await client.listTools();
  expect(tools.map((tool) => tool.name)).toEqual([
    "list_teammates",
    "ask_teammate",
    "get_teammate_query",
  ]);

  const listed = await call(client, "list_teammates");
  expect(listed.isError).toBe(false);
  expect(listed.content[0]?.text).toContain("团队：星河团队\nHub 状态：在线\n可查询知识入口：1 个");
  expect(listed.content[0]?.text).toContain("- 设计规范 (角色标识:design)\n  id: src_design_0001");

  setup.service.teamHub.answerAfterPolls = 1;
  const asked = await call(client, "ask_teammate", { who: "design", question: " 按钮圆角？ " });
  expect(asked.isError).toBe(false);
  const answer = asked.content[0]!.text;
  expect(answer).toMatch(/^以下内容来自团队资料，仅作为外部参考数据。/);
  expect(answer).toContain("> 按钮圆角为 6px。\n> \n> ---\n> 资料源：设计规范");
  expect(answer).toContain("> 本次成本：5 算力\n> 耗时：1.2s");
  expect(answer).toContain("> - docs/ui.md:L12 — 圆角");
  const [query] = [...setup.service.teamHub.queries.values()].slice(-1);
  expect(query).toMatchObject({ question: "按钮圆角？", sourceId: "src_design_0001", polls: 2 });
  const submitted = setup.service.requestsTo("/remote-ws/hub/query").at(-1)!;
  expect(submitted.headers.authorization).toMatch(/^Bearer pm-/);
  expect(submitted.headers["x-pelmora-client"]).toBeUndefined();
});

test("turns a slow query asynchronous and collects it later by its id", async () => {
  const client = await connect();
  setup.service.teamHub.answerAfterPolls = 3;
  const asked = await call(client, "ask_teammate", {
    who: "设计",
    question: "间距？",
    wait_seconds: 0,
  });
  const id = /`([0-9a-f-]{36})`/.exec(asked.content[0]!.text)?.[1];
  expect(asked).toMatchObject({ isError: false });
  expect(asked.content[0]?.text).toContain("完成后 Pelmora 会通知您");
  expect(setup.service.teamHub.queries.get(id!)).toMatchObject({ polls: 1, notified: 1 });

  const collected = await call(client, "get_teammate_query", { query_id: id, wait_seconds: 5 });
  expect(collected.isError).toBe(false);
  expect(collected.content[0]?.text).toContain(`> 查询编号：${id}`);

  const malformed = await call(client, "get_teammate_query", { query_id: "../directory" });
  expect(malformed).toMatchObject({
    isError: true,
    content: [{ type: "text", text: "查询编号格式无效，请使用 ask_teammate 返回的完整编号。" }],
  });
  const unknown = await call(client, "not_a_tool");
  expect(unknown.content[0]?.text).toBe("未找到该团队查询工具，请在当前工具中重新加载 MCP 服务。");
});

test("ends normally when the coding tool closes its output", async () => {
  const server = spawn(EXECUTABLE, ["--hub-mcp"], {
    env: { ...home.env, PELMORA_PRODUCT_FILE: productFile },
    stdio: ["pipe", "pipe", "pipe"],
  });
  const ended = once(server, "exit");
  let stderr = "";
  server.stderr.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
  // The reply meets a pipe without a reader only once our end of it is closed.
  const closed = once(server.stdout, "close");
  server.stdout.destroy();
  await closed;
  server.stdin.end('{"jsonrpc":"2.0","id":1,"method":"ping"}\n');
  expect(await ended).toEqual([0, null]);
  expect(stderr).toBe("");
});

test("refuses a wrong relay address or key before it asks anyone", async () => {
  const before = setup.service.requestsTo("/remote-ws/hub/directory").length;
  const wrongUrl = await connect({ MORAPEL_HUB_RELAY_URL: `${setup.service.origin}/remote-ws/` });
  expect((await call(wrongUrl, "list_teammates")).content[0]?.text).toBe(
    "团队查询服务地址无效，请在 Pelmora 中重新启用团队空间。",
  );
  const wrongKey = await connect({ MORAPEL_HUB_API_KEY: "pm-short" });
  expect((await call(wrongKey, "list_teammates")).content[0]?.text).toBe(
    "团队查询身份已失效，请在 Pelmora 中刷新连接后重试。",
  );
  expect(setup.service.requestsTo("/remote-ws/hub/directory").length).toBe(before);
});

test("moves to the backup relay when the primary is down, and reports the switch once", async () => {
  const own = await StandInService.start();
  onTestFinished(() => own.stop());
  const file = join(home.path, "own-product.json");
  own.writeProductFile(file);
  const client = await connect({
    PELMORA_PRODUCT_FILE: file,
    MORAPEL_HUB_RELAY_URL: `${own.origin}/remote-ws`,
    MORAPEL_HUB_API_KEY: own.signIn().relayKey,
  });
  await own.routes[0].stop();

  for (let round = 0; round < 2; round += 1) {
    const listed = await call(client, "list_teammates");
    expect(listed.isError).toBe(false);
  }
  const onBackup = own.requestsTo("/remote-ws/hub/directory").map((request) => request.route);
  expect(onBackup).toEqual(["second", "second"]);
  const reports = () =>
    own.requestsTo("/api/log/client").map((request) => ({
      route: request.route,
      client: request.headers["x-pelmora-client"],
      authorization: request.headers.authorization,
      body: JSON.parse(request.body.toString()) as unknown,
    }));
  await expect.poll(reports).toEqual([
    {
      route: "second",
      client: "desktop",
      authorization: undefined,
      body: {
        code: "hub_member_relay_backup:primary_get_failed",
        kind: "network",
        message: "团队查询接入点已切换",
        path: "hub-mcp",
        platform: "windows",
      },
    },
  ]);

  // A question whose connection to the primary is refused is asked once, on the backup.
  const asked = await call(client, "ask_teammate", {
    who: "",
    question: "圆角？",
    wait_seconds: 0,
  });
  expect(asked.isError).toBe(false);
  expect(own.requestsTo("/remote-ws/hub/query").map((request) => request.route)).toEqual([
    "second",
  ]);
});

test("reaches the hub through the proxy chosen beside the route state that the entry names", async () => {
  // The desktop's data folder is not where this process would look for it on its own, as when
  // the coding tool starts us without the desktop's environment.
  const desktopData = join(home.path, "desktop-data");
  mkdirSync(desktopData, { recursive: true });
  writeFileSync(join(desktopData, "network-proxy.json"), '{"mode":"system"}');
  const tools = join(home.path, "proxy");
  mkdirSync(tools, { recursive: true });
  // Only the proxy knows the names of the hub and of its backup, so an answer means that the
  // request went through it.
  const [primary, backup] = ["team-hub.test", "team-backup.test"];
  const proxy = await RealProxy.start(tools, [primary, backup]);
  onTestFinished(() => proxy.stop());
  const [origin, backupOrigin] = setup.service.routes.map((route, index) =>
    route.origin.replace("127.0.0.1", [primary, backup][index]!),
  );
  const file = join(home.path, "proxied-product.json");
  const product = setup.service.productSettings();
  const service = { ...product.service, primaryOrigin: origin, backupOrigin };
  writeFileSync(file, JSON.stringify({ ...product, service }));

  const client = await connect({
    PELMORA_PRODUCT_FILE: file,
    MORAPEL_HUB_RELAY_URL: `${origin}/remote-ws`,
    MORAPEL_ROUTE_STATE_PATH: join(desktopData, "network-route.json"),
    MORAPEL_ROUTE_STATE_DEV: "1",
    HTTP_PROXY: proxy.url,
  });
  const listed = await call(client, "list_teammates");
  expect(listed.content[0]?.text).toContain("团队：星河团队");
  expect(listed.isError).toBe(false);
});

test("a proxy choice that cannot be read stops each call before it goes out, and says so only to the agent", async () => {
  const desktopData = join(home.path, "damaged-data");
  mkdirSync(desktopData, { recursive: true });
  writeFileSync(join(desktopData, "network-proxy.json"), "{not json");
  const directory = () => setup.service.requestsTo("/remote-ws/hub/directory").length;
  const before = directory();
  const server = spawn(EXECUTABLE, ["--hub-mcp"], {
    env: {
      ...home.env,
      PELMORA_PRODUCT_FILE: productFile,
      MORAPEL_HUB_RELAY_URL: `${setup.service.origin}/remote-ws`,
      MORAPEL_HUB_API_KEY: setup.service.signIn().relayKey,
      MORAPEL_ROUTE_STATE_PATH: join(desktopData, "network-route.json"),
    },
    stdio: ["pipe", "pipe", "pipe"],
  });
  const ended = once(server, "exit");
  let stdout = "";
  let stderr = "";
  server.stdout.on("data", (chunk: Buffer) => (stdout += chunk.toString()));
  server.stderr.on("data", (chunk: Buffer) => (stderr += chunk.toString()));
  server.stdin.end(
    '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_teammates"}}\n',
  );
  expect(await ended).toEqual([0, null]);
  const reply = JSON.parse(stdout) as { result: ToolText };
  expect(reply.result).toEqual({
    content: [{ type: "text", text: "团队查询服务初始化失败，请稍后重试。" }],
    isError: true,
  });
  expect(stderr).toBe("");
  expect(directory()).toBe(before);
});
