// A paired phone drives the desktop in the real window through the whole path: the test phone of
// tools/phone speaks Tessary over the peer link, the host runs the turns in runners of the real
// `codex app-server`, and the runners' Codex asks the stand-in service's scripted model.

import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { afterEach, beforeEach, expect, test } from "vitest";
import { claimBindCode, desktopAddrFor, remoteState } from "../../tools/service/areas/remote";
import { StandInService } from "../../tools/service/service";
import { DEMO_PHONE, SIGN_IN_CODE } from "../../tools/service/state";
import { loopbackPhone, nodePort, type Peer } from "../p2p/network";
import { CODEX } from "../support/codex";
import { Desktop, waitFor } from "../support/desktop";
import { Home } from "../support/home";

const PHONE_DEVICE = "phone-device-0001";
const TEAM = "team_tessary";

interface TimelineEvent {
  seq: number;
  epoch: string;
  kind: string;
}

/** A message that the phone received, with what the tests read of its body. */
interface Message {
  type: string;
  replyTo: string | null;
  body: Partial<TimelineEvent> & {
    [member: string]: unknown;
    state?: string;
    operationId?: string;
    threadId?: string;
    approvalId?: string;
    projects?: { id: string; name: string }[];
    events?: TimelineEvent[];
  };
  valid: boolean;
}

let service: StandInService;
let desktop: Desktop;
let phone: Peer;
let project: string;
const cleanups: (() => unknown)[] = [];

beforeEach(async () => {
  service = await StandInService.start();
  const home = Home.temporary();
  project = join(home.path, "work", "site");
  mkdirSync(project, { recursive: true });
  // Codex asks before it writes outside its sandbox, so the phone has something to approve.
  writeFileSync(
    join(home.codexHome, "config.toml"),
    'approval_policy = "on-request"\nsandbox_mode = "read-only"\n\n[analytics]\nenabled = false\n\n' +
      `[projects."${project}"]\ntrust_level = "trusted"\n`,
  );
  desktop = await Desktop.start({
    home,
    product: service.productSettings(),
    env: { PATH: `${join(home.path, "bin")}:${dirname(CODEX)}:/usr/bin:/bin` },
  });
  cleanups.push(() => home.remove());
  const owner = { userId: service.account().id, remark: "", role: "owner" as const, joinedAtMs: 0 };
  service.state.teams.push({
    id: TEAM,
    name: "星河科技",
    createdAtMs: 0,
    members: [owner],
    balanceFen: 0,
    seats: [],
  });
  await desktop.signInFromFirstStart(DEMO_PHONE, SIGN_IN_CODE);

  phone = loopbackPhone(join(home.path, "phone.key"));
  cleanups.push(() => phone.stop());
});

afterEach(async () => {
  await desktop?.dispose();
  // Commands of a runner that the test killed outlive it.
  for (const pid of desktop?.processIds() ?? []) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Gone already.
    }
  }
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
  await service.stop();
});

/** Pairs the phone by its code, allows the project and starts the standby, all in the window. */
async function pairAndStandBy(): Promise<void> {
  const { id } = await phone.next("ready");
  await desktop.click("更多功能");
  await desktop.click("Tessary");
  await desktop.click("绑定手机");
  const code = await waitFor(
    "a bind code",
    () => [...remoteState(service.state).bindCodes.keys()][0],
  );
  claimBindCode(service.state, code, {
    phoneDeviceId: PHONE_DEVICE,
    endpointId: String(id),
    label: "Pixel",
  });
  await desktop.waitForText("已绑定手机 Pixel");
  await desktop.click("允许手机访问 site");
  await desktop.click("接收手机任务");
  await desktop.click("确认开启");
  await desktop.waitForText("已进入待命状态");
  await desktop.waitForText("尚未连接");

  // The phone asks the service where its desktop is, and the service sees it.
  const addr = desktopAddrFor(service.state, PHONE_DEVICE) as { id: string };
  expect(addr.id).toBe((await desktop.invoke<{ endpointId: string }>("p2p_status")).endpointId);
  await phone.ask(`dial ${addr.id} 127.0.0.1:${nodePort(desktop.process.pid!)}`, "connected");
  phone.send("hello 1 Pixel");
  const hello = await ask(
    `h1 hello {"protocolMajor":1,"protocolMinor":5,"role":"mobile","deviceId":"${PHONE_DEVICE}","runtimeId":"r","features":["approval.v1"]}`,
  );
  expect(hello).toMatchObject({ type: "hello", valid: true });
  await desktop.waitForText("phone-device… · 最近 ");
}

/** The processes of the desktop's home whose command line holds `words`. */
function processesRunning(words: string): number[] | undefined {
  const found = desktop.processIds().filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").replaceAll("\0", " ").includes(words);
    } catch {
      return false; // Gone by now.
    }
  });
  return found.length > 0 ? found : undefined;
}

const appServers = () => processesRunning("app-server --listen") ?? [];
const isAlive = (pid: number) => existsSync(`/proc/${pid}`);

/** Sends `line`, "ID TYPE BODY", and gives the desktop's answer to it. */
async function ask(line: string): Promise<Message> {
  const id = line.split(" ")[0];
  phone.send(`tessary ${line}`);
  return receive(`the answer to ${id}`, (m) => m.replyTo === id);
}

/** Every Tessary message that the phone has received so far. */
function received(): Message[] {
  return phone.events("tessary") as unknown as Message[];
}

async function receive(what: string, find: (message: Message) => boolean): Promise<Message> {
  return waitFor(what, () => received().find(find));
}

/** An answer of the model that runs `cmd` in the shell, outside the sandbox when `escalated`. */
function command(cmd: string, escalated = false) {
  const outside = { sandbox_permissions: "require_escalated", justification: "写入项目文件" };
  return { toolCall: { name: "exec_command", arguments: { cmd, ...(escalated && outside) } } };
}

/** Submits a turn into the allowed project and subscribes to its thread. */
async function submit(client: string, prompt: string) {
  const { projects = [] } = (await ask(`d-${client} directory.get {}`)).body;
  expect(projects).toEqual([{ id: expect.any(String), name: "site" }]);
  const projectId = projects[0]!.id;
  const accepted = await ask(
    `s-${client} turn.submit {"clientOperationId":"${client}","projectId":"${projectId}","prompt":"${prompt}"}`,
  );
  expect(accepted).toMatchObject({ type: "turn.accepted", valid: true });
  const { threadId, operationId } = accepted.body as { threadId: string; operationId: string };
  const page = await ask(`t-${client} thread.subscribe {"threadId":"${threadId}","afterSeq":0}`);
  expect(page).toMatchObject({ type: "timeline.page", valid: true });
  return { threadId, operationId, projectId, events: page.body.events ?? [] };
}

async function turnEnds(operationId: string, state: string): Promise<void> {
  const ended = await receive(
    `the end of ${operationId}`,
    (m) =>
      m.type === "turn.state" &&
      m.body.operationId === operationId &&
      ["succeeded", "failed", "cancelled", "indeterminate"].includes(m.body.state ?? ""),
  );
  expect(ended.body.state).toBe(state);
}

test("a phone pairs, submits a turn and approves its command: the file is made and the timeline has no gap", async () => {
  await pairAndStandBy();
  service.model.script(command("touch made-by-phone.txt", true), { text: "文件已创建" });
  const { operationId, events } = await submit("c1", "在项目里建一个文件");

  const pending = await receive("an approval", (m) => m.type === "approval.state");
  expect(pending.body).toMatchObject({ state: "pending", operationId });
  expect(existsSync(join(project, "made-by-phone.txt"))).toBe(false);
  await ask(
    `a1 approval.resolve {"approvalId":"${pending.body.approvalId}","clientOperationId":"c1-approve","decision":"approved"}`,
  );
  await turnEnds(operationId, "succeeded");
  expect(existsSync(join(project, "made-by-phone.txt"))).toBe(true);
  await desktop.screenshots("tessary-phone-turn");

  // What the subscription gave and what was pushed after it make one run of numbers from 1. The
  // turn's state and its timeline are pushes of their own, so the timeline's end may come later.
  await receive(
    "the timeline's end",
    (m) => m.type === "timeline.event" && m.body.kind === "operation.succeeded",
  );
  const pushed = received().filter((m) => m.type === "timeline.event");
  const timeline = [...events, ...pushed.map((m) => m.body)];
  expect(pushed.every((m) => m.valid)).toBe(true);
  expect(timeline.map((event) => event.seq)).toEqual(timeline.map((_, index) => index + 1));
  expect(new Set(timeline.map((event) => event.epoch)).size).toBe(1);
  const kinds = timeline.map((event) => event.kind);
  expect(kinds[0]).toBe("user.message");
  expect(kinds).toEqual(
    expect.arrayContaining(["approval.pending", "approval.resolved", "codex.assistant-message"]),
  );
  expect(kinds.at(-1)).toBe("operation.succeeded");

  // Codex asked the model with the run's credential, and the credential went with its runner.
  const [credential, ...others] = service.tessary.credentials;
  expect(others).toEqual([]);
  expect(credential).toMatchObject({ billingScopeId: "personal" });
  expect(credential!.modelRequests).toBeGreaterThanOrEqual(2);
  await waitFor("the credential's revocation", () => credential!.revoked);
});

test("cancel stops the turn in Codex, and a killed runner ends its turn indeterminate, not retried", async () => {
  await pairAndStandBy();
  service.model.script(command("sleep 60 && touch late.txt"));
  const first = await submit("c1", "等一会儿");
  const sleeping = await waitFor("Codex's command", () => processesRunning("sleep 60"));
  const behind = await ask(
    `s-c1b turn.submit {"clientOperationId":"c1b","projectId":"${first.projectId}","threadId":"${first.threadId}","prompt":"然后再做这个"}`,
  );
  const held = (behind.body as { operationId: string }).operationId;
  // The turn's next state answers a cancel.
  phone.send(
    `tessary x1 turn.cancel {"clientOperationId":"c1","operationId":"${first.operationId}","threadId":"${first.threadId}"}`,
  );
  await turnEnds(first.operationId, "cancelled");
  await waitFor("the command's end", () => !sleeping.some(isAlive));
  // The turn behind it waits until the phone lets the queue go on, and can be cancelled there.
  phone.send(
    `tessary x2 turn.cancel {"clientOperationId":"c1b","operationId":"${held}","threadId":"${first.threadId}"}`,
  );
  await turnEnds(held, "cancelled");
  expect(received().filter((m) => m.replyTo === "x1" || m.replyTo === "x2")).toEqual([]);
  expect(service.model.requests).toHaveLength(1);

  service.model.script(command("sleep 61"));
  const second = await submit("c2", "再等一会儿");
  await waitFor("Codex's second command", () => processesRunning("sleep 61"));
  const asked = service.model.requests.length;
  for (const pid of appServers()) process.kill(pid, "SIGKILL");
  await turnEnds(second.operationId, "indeterminate");
  await new Promise((resolve) => setTimeout(resolve, 2000));
  // No second runner took the turn up again, and both runs' credentials are revoked.
  expect(service.model.requests).toHaveLength(asked);
  expect(service.tessary.credentials).toHaveLength(2);
  await waitFor("every credential's revocation", () => service.tessary.live().length === 0);
  expect(existsSync(join(project, "late.txt"))).toBe(false);
});

test("a run after a switch of workspace is billed to the new one, and a withdrawn project is unreadable at once", async () => {
  await pairAndStandBy();
  await desktop.click(DEMO_PHONE);
  await desktop.click("切换空间");
  await desktop.click("星河科技");
  await waitFor(
    "the team's selection",
    () => service.account().devices[0]!.activeWorkspaceId === TEAM,
  );
  const { threadId, operationId, projectId } = await submit("c1", "你好");
  await turnEnds(operationId, "succeeded");
  expect(service.tessary.credentials.map((credential) => credential.billingScopeId)).toEqual([
    TEAM,
  ]);
  await desktop.click("更多功能");
  await desktop.click("Tessary");
  expect(
    (await ask(`g1 timeline.get {"threadId":"${threadId}","afterSeq":0,"limit":10}`)).type,
  ).toBe("timeline.page");

  await desktop.click("允许手机访问 site");
  await waitFor("the host's new list", async () => {
    const { projects } = (await ask(`d2-${Date.now()} directory.get {}`)).body;
    return projects?.length === 0;
  });
  const refused = { type: "protocol.error", body: { code: "thread_not_available" } };
  expect(
    await ask(`g2 timeline.get {"threadId":"${threadId}","afterSeq":0,"limit":10}`),
  ).toMatchObject(refused);
  expect(await ask(`g3 thread.subscribe {"threadId":"${threadId}","afterSeq":0}`)).toMatchObject(
    refused,
  );
  expect(
    await ask(
      `g4 turn.submit {"clientOperationId":"c2","projectId":"${projectId}","prompt":"再来"}`,
    ),
  ).toMatchObject({ type: "protocol.error", body: { code: "project_not_available" } });
});

test("signing out revokes every run credential, and with the standby off nothing more starts", async () => {
  await pairAndStandBy();
  service.model.script(command("sleep 62"));
  await submit("c1", "慢慢来");
  await waitFor("Codex's command", () => processesRunning("sleep 62"));
  expect(service.tessary.live()).toHaveLength(1);

  await desktop.click(DEMO_PHONE);
  await desktop.click("设置");
  await desktop.click("退出登录");
  await desktop.click("退出登录");
  await desktop.waitForText("手机号登录");
  await waitFor("every credential's revocation", () => service.tessary.live().length === 0);
  expect(service.tessary.credentials.every((credential) => credential.revoked)).toBe(true);
  expect(appServers()).toEqual([]);

  const answered = received().length;
  const asked = service.model.requests.length;
  phone.send(`tessary s9 turn.submit {"clientOperationId":"c9","projectId":"p","prompt":"还在吗"}`);
  await new Promise((resolve) => setTimeout(resolve, 2000));
  expect(received()).toHaveLength(answered);
  expect(service.model.requests).toHaveLength(asked);
  expect(service.tessary.credentials).toHaveLength(1);
});
