import { screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { Menu, MenuItem } from "@/controls";
import { ErrorBoundary } from "@/frame/ErrorBoundary";
import { navigation } from "@/frame/navigation";
import { fakeService, Reply } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { TeamWorkspacesCard } from "./TeamWorkspacesCard";
import { TeamWorkspaceView } from "./TeamWorkspaceView";
import { WorkspaceSwitcher } from "./WorkspaceSwitcher";

const FUTURE = new Date(Date.now() + 86_400_000 * 20).toISOString();
const plan = { id: "p", name: "标准", periodDays: 30, priceFen: 20_000, cap5h: 1, cap1w: 1 };
const NOTHING_REFUNDED = {
  originalPaidFen: 0,
  timeDeductFen: 0,
  unusedFen: 0,
  bonusDeductFen: 0,
  refundFen: 0,
  elapsedDays: 1,
  totalDays: 30,
};
let list: { workspaces: object[]; activeWorkspaceId: string | null };

beforeEach(() => {
  list = { workspaces: [{ id: "t1", name: "Acme", role: "owner" }], activeWorkspaceId: null };
  fakeService.answer("GET /api/team/workspaces", () => list);
  fakeService.answer("GET /api/team/workspaces/t1/members", () => ({
    members: [
      { userId: "u1", phone: "13800138000", remark: "", role: "owner", joinedAt: FUTURE },
      { userId: "u2", phone: "13900139000", remark: "张三", role: "member", joinedAt: FUTURE },
    ],
  }));
  fakeService.answer("GET /api/team/workspaces/t1/billing", () => ({
    seats: [
      { id: "s1", plan, status: "active", expiresAt: FUTURE, assignedUserId: "u2" },
      { id: "s2", plan, status: "active", expiresAt: FUTURE, assignedUserId: null },
      { id: "s3", plan, status: "expired", expiresAt: FUTURE, assignedUserId: null },
    ],
    balance: { amountFen: 500 },
  }));
});

test("a name is created normalised and comes first in the list", async () => {
  fakeService.answer("POST /api/team/workspaces", ({ body }) => {
    const workspace = { id: "t2", name: (body as { name: string }).name, role: "owner" };
    list = { ...list, workspaces: [workspace, ...list.workspaces] };
    return { workspace };
  });
  const { user } = renderInFrame(<TeamWorkspacesCard onOpenTeam={() => {}} />);
  await user.click(await screen.findByRole("button", { name: "创建团队" }));
  const dialog = screen.getByRole("dialog");
  await user.type(within(dialog).getByRole("textbox"), "   ");
  expect((within(dialog).getByRole("button", { name: "创建" }) as HTMLButtonElement).disabled).toBe(
    true,
  );
  await user.type(within(dialog).getByRole("textbox"), "  星河   科技 ");
  await user.click(within(dialog).getByRole("button", { name: "创建" }));
  await waitFor(() =>
    expect(screen.getAllByRole("listitem")[0]?.textContent).toContain("星河 科技"),
  );
  expect(
    fakeService.requestsTo("/api/team/workspaces").find(({ method }) => method === "POST")?.body,
  ).toEqual({
    name: "星河 科技",
  });
});

test("a list of teams that cannot be read again after a change keeps what it showed", async () => {
  const refused = () => Reply.refusal(409, "busy", "团队列表暂时无法读取");
  fakeService.answer("PATCH /api/team/workspaces/t1", ({ body }) => {
    fakeService.answer("GET /api/team/workspaces", refused);
    return { workspace: { id: "t1", name: (body as { name: string }).name, role: "owner" } };
  });
  const { user } = renderInFrame(<TeamWorkspaceView workspaceId="t1" onBack={() => {}} />);
  await user.click(await screen.findByRole("button", { name: "编辑名称" }));
  await user.clear(screen.getByRole("textbox", { name: "团队名称" }));
  await user.type(screen.getByRole("textbox", { name: "团队名称" }), "Acme 二号");
  await user.click(screen.getByRole("button", { name: "保存名称" }));
  await waitFor(() => expect(fakeService.requestsTo("/api/team/workspaces")).toHaveLength(2));
  await screen.findByText("Acme 二号");
  expect(screen.queryByText("团队列表暂时无法读取")).toBeNull();
  expect(screen.getByRole("button", { name: "解散" })).toBeTruthy();
});

test("the teams card and the switcher keep the list they showed when reading it again fails", async () => {
  fakeService.answer("POST /api/team/workspaces", () => {
    fakeService.answer("GET /api/team/workspaces", () =>
      Reply.refusal(409, "busy", "团队列表暂时无法读取"),
    );
    return { workspace: { id: "t2", name: "星河", role: "owner" } };
  });
  const { user } = renderInFrame(
    <>
      <TeamWorkspacesCard onOpenTeam={() => {}} />
      <Menu trigger={<button>account</button>}>
        <WorkspaceSwitcher />
      </Menu>
    </>,
  );
  await user.click(await screen.findByRole("button", { name: "创建团队" }));
  await user.type(within(screen.getByRole("dialog")).getByRole("textbox"), "星河");
  await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "创建" }));
  await waitFor(() => expect(fakeService.requestsTo("/api/team/workspaces")).toHaveLength(3));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(screen.getAllByRole("listitem").map(({ textContent }) => textContent)).toEqual([
    expect.stringContaining("星河"),
    expect.stringContaining("Acme"),
  ]);
  expect(screen.queryByText("团队列表暂时无法读取")).toBeNull();
  await user.click(screen.getByRole("button", { name: "account" }));
  await user.keyboard("{ArrowDown}");
  await screen.findByText("Acme", { selector: "[role=menu] *" });
  expect(screen.getByRole("menu", { name: /切换空间/ }).textContent).toContain("星河");
  expect(screen.queryByText("团队空间暂时不可用")).toBeNull();
});

test("Enter pressed again while a team is being made makes no second team", async () => {
  let answer!: () => void;
  fakeService.answer("POST /api/team/workspaces", ({ body }) => {
    const workspace = { id: "t2", name: (body as { name: string }).name, role: "owner" };
    return new Promise((resolve) => (answer = () => resolve({ workspace })));
  });
  const { user } = renderInFrame(<TeamWorkspacesCard onOpenTeam={() => {}} />);
  await user.click(await screen.findByRole("button", { name: "创建团队" }));
  const field = within(screen.getByRole("dialog")).getByRole("textbox");
  await user.type(field, "星河{Enter}");
  await screen.findByRole("button", { name: "正在创建…" });
  await user.type(field, "{Enter}{Enter}");
  answer();
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(
    fakeService.requestsTo("/api/team/workspaces").filter(({ method }) => method === "POST"),
  ).toHaveLength(1);
});

test("only live seats can be bound or released, and dissolving asks for the exact name", async () => {
  const { user } = renderInFrame(<TeamWorkspaceView workspaceId="t1" onBack={() => {}} />);
  await screen.findByText(/已绑定 张三/);
  expect(screen.getAllByRole("button", { name: "解绑" })).toHaveLength(1);
  expect(screen.getAllByRole("button", { name: "释放" })).toHaveLength(1);
  expect(screen.getAllByRole("combobox", { name: "选择成员" })).toHaveLength(2);

  await user.click(screen.getByRole("button", { name: "解散" }));
  const dialog = screen.getByRole("dialog");
  const confirm = within(dialog).getByRole("button", { name: "确认解散" }) as HTMLButtonElement;
  await user.type(within(dialog).getByRole("textbox"), "acme");
  expect(confirm.disabled).toBe(true);
  await user.clear(within(dialog).getByRole("textbox"));
  await user.type(within(dialog).getByRole("textbox"), "  Acme ");
  expect(confirm.disabled).toBe(false);
  expect(within(dialog).getByText("解散后将放弃团队钱包中的 ¥5.00，此操作不可撤销。")).toBeTruthy();
});

test("a name or remark that the service keeps with extra spaces compares in its normalised form", async () => {
  list = { workspaces: [{ id: "t1", name: "Acme  Team", role: "owner" }], activeWorkspaceId: null };
  fakeService.answer("GET /api/team/workspaces/t1/members", () => ({
    members: [
      { userId: "u2", phone: "13900139000", remark: " 张三 ", role: "member", joinedAt: FUTURE },
    ],
  }));
  const { user } = renderInFrame(<TeamWorkspaceView workspaceId="t1" onBack={() => {}} />);
  const disabled = (name: string, within_: HTMLElement = document.body) =>
    (within(within_).getByRole("button", { name }) as HTMLButtonElement).disabled;

  await user.click(await screen.findByRole("button", { name: "编辑名称" }));
  expect(disabled("保存名称")).toBe(true);

  await user.click(await screen.findByRole("button", { name: "编辑备注" }));
  expect(disabled("保存备注", screen.getByRole("dialog"))).toBe(true);
  await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "取消" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

  await user.click(screen.getByRole("button", { name: "解散" }));
  const dialog = screen.getByRole("dialog");
  await user.type(within(dialog).getByRole("textbox"), "Acme Team");
  await waitFor(() => expect(disabled("确认解散", dialog)).toBe(false));
});

test("removing a member drops the choices made in the seats' lists", async () => {
  fakeService.answer("DELETE /api/team/workspaces/t1/members", () => ({}));
  const { user } = renderInFrame(<TeamWorkspaceView workspaceId="t1" onBack={() => {}} />);
  await screen.findByText(/已绑定 张三/);
  const free = () => screen.getAllByRole("combobox", { name: "选择成员" })[1]!;
  await user.click(free());
  // The member who holds the first seat cannot be chosen for the second.
  expect(
    (await screen.findByRole("option", { name: "张三（已绑定，需先解绑）" })) as HTMLButtonElement,
  ).toHaveProperty("disabled", true);
  await user.click(screen.getByRole("option", { name: "13800138000" }));
  expect(free().textContent).toContain("13800138000");

  await user.click(screen.getByRole("button", { name: "移除" }));
  await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "确认移除" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(free().textContent).toContain("选择成员");
});

test("a phone number pasted with spaces is added whole", async () => {
  fakeService.answer("POST /api/team/workspaces/t1/members", () => ({}));
  const { user } = renderInFrame(<TeamWorkspaceView workspaceId="t1" onBack={() => {}} />);
  const field = await screen.findByRole("textbox", { name: "输入成员手机号" });
  await user.click(field);
  await user.paste("137 0013 7000");
  expect((field as HTMLInputElement).value).toBe("13700137000");
  await user.click(screen.getByRole("button", { name: "添加成员" }));
  await waitFor(() =>
    expect(
      fakeService.requestsTo("/api/team/workspaces/t1/members").find((r) => r.method === "POST")
        ?.body,
    ).toEqual({ phone: "13700137000" }),
  );
});

test("below the seats is why the last seat action failed, and nothing once one succeeds", async () => {
  const busy = () => Reply.refusal(409, "seat_busy", "席位正在续费");
  const unbinds = [busy(), {}, busy()];
  fakeService.answer("PATCH /api/team/workspaces/t1/seats/s1", () => unbinds.shift()!);
  const previews: object[] = [
    Reply.refusal(409, "seat_locked", "席位暂不可释放"),
    { preview: { seat: { id: "s2", plan }, ...NOTHING_REFUNDED } },
  ];
  fakeService.answer("GET /api/team/workspaces/t1/seats/s2", () => previews.shift()!);
  const { user } = renderInFrame(<TeamWorkspaceView workspaceId="t1" onBack={() => {}} />);
  await screen.findByText(/已绑定 张三/);
  const alert = () => screen.queryByRole("alert")?.textContent ?? null;

  await user.click(screen.getByRole("button", { name: "解绑" }));
  await waitFor(() => expect(alert()).toBe("席位正在续费"));
  // A refused preview replaces the refused unbinding's message.
  await user.click(screen.getByRole("button", { name: "释放" }));
  await waitFor(() => expect(alert()).toBe("席位暂不可释放"));
  // An unbinding that goes through leaves no failure behind, its own or the preview's.
  await user.click(screen.getByRole("button", { name: "解绑" }));
  await waitFor(() =>
    expect(fakeService.requestsTo("/api/team/workspaces/t1/seats/s1")).toHaveLength(2),
  );
  await waitFor(() => expect(alert()).toBeNull());

  // A preview that opens the dialog is the last step; closing it brings no earlier failure back.
  await user.click(screen.getByRole("button", { name: "解绑" }));
  await waitFor(() => expect(alert()).toBe("席位正在续费"));
  await user.click(screen.getByRole("button", { name: "释放" }));
  const dialog = await screen.findByRole("dialog");
  expect(alert()).toBeNull();
  await user.click(within(dialog).getByRole("button", { name: "取消" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  expect(alert()).toBeNull();
});

const MEMBERS = "GET /api/team/workspaces/t1/members";
const BILLING = "GET /api/team/workspaces/t1/billing";
const balance = { amountFen: 500 };
const unexpected = "出了点问题,请稍后再试";

test.each([
  ["members that are no list", MEMBERS, { members: {} }],
  ["a member of null", MEMBERS, { members: [null] }],
  ["a member without a remark", MEMBERS, { members: [{ userId: "u3", phone: "1", role: "m" }] }],
  ["a seat of null", BILLING, { seats: [null], balance }],
  ["a seat without its plan", BILLING, { seats: [{ id: "s9", status: "active" }], balance }],
  ["no balance", BILLING, { seats: [] }],
  ["a balance without its amount", BILLING, { seats: [], balance: {} }],
])(
  "a team answer with %s reads as a failed read, and the window stays",
  async (_, call, answer) => {
    const crashes = vi.spyOn(console, "error").mockImplementation(() => {});
    fakeService.answer(call, () => answer);
    renderInFrame(
      <ErrorBoundary>
        <TeamWorkspaceView workspaceId="t1" onBack={() => {}} />
      </ErrorBoundary>,
    );
    expect(await screen.findByText(unexpected)).toBeTruthy();
    expect(screen.queryByText("界面出错了")).toBeNull();
    crashes.mockRestore();
  },
);

test("a team whose billing cannot be read is not shown as a team without seats", async () => {
  fakeService.answer(BILLING, () => Reply.refusal(409, "billing_locked", "账单暂时无法读取"));
  renderInFrame(<TeamWorkspaceView workspaceId="t1" onBack={() => {}} />);
  await waitFor(() => expect(screen.getAllByText("账单暂时无法读取").length).toBeGreaterThan(0));
  expect(screen.queryByText("暂无团队席位，请先到充值页购买席位套餐。")).toBeNull();
  expect(screen.queryByText("共 0 个席位")).toBeNull();
});

test("a release preview without its figures is a failed step, not a dialog of NaN", async () => {
  fakeService.answer("GET /api/team/workspaces/t1/seats/s2", () => ({
    preview: { seat: { id: "s2", plan }, originalPaidFen: 100 },
  }));
  const { user } = renderInFrame(<TeamWorkspaceView workspaceId="t1" onBack={() => {}} />);
  await user.click(await screen.findByRole("button", { name: "释放" }));
  await waitFor(() => expect(screen.queryByRole("alert")?.textContent).toBe(unexpected));
  expect(screen.queryByRole("dialog")).toBeNull();
});

test("a team renamed without the team in the answer fails where it was asked, and the window stays", async () => {
  const crashes = vi.spyOn(console, "error").mockImplementation(() => {});
  fakeService.answer("PATCH /api/team/workspaces/t1", () => ({ workspace: null }));
  const { user } = renderInFrame(
    <ErrorBoundary>
      <TeamWorkspaceView workspaceId="t1" onBack={() => {}} />
    </ErrorBoundary>,
  );
  await user.click(await screen.findByRole("button", { name: "编辑名称" }));
  await user.type(screen.getByRole("textbox", { name: "团队名称" }), "2");
  await user.click(screen.getByRole("button", { name: "保存名称" }));
  expect(await screen.findByText(unexpected)).toBeTruthy();
  expect(screen.queryByText("界面出错了")).toBeNull();
  crashes.mockRestore();
});

test("the switcher's manage link is reached by the keys and closes the menu as it opens the settings", async () => {
  navigation.reset(["overview", "settings"]);
  const { user } = renderInFrame(
    <Menu trigger={<button>account</button>}>
      <WorkspaceSwitcher />
    </Menu>,
  );
  await user.click(screen.getByRole("button", { name: "account" }));
  await user.keyboard("{ArrowDown}{ArrowRight}");
  await screen.findByText("Acme");
  await waitFor(() => expect(document.activeElement?.textContent).toBe("管理"));
  await user.keyboard("{Enter}");
  await waitFor(() => expect(screen.queryAllByRole("menu")).toHaveLength(0));
  expect(navigation.state.getState().place.view).toBe("settings");
});

test("the switcher's list shows when the keys reach it, and a click toggles it", async () => {
  const { user } = renderInFrame(
    <Menu trigger={<button>account</button>}>
      <WorkspaceSwitcher />
      <MenuItem onSelect={() => {}}>设置</MenuItem>
    </Menu>,
  );
  await user.click(screen.getByRole("button", { name: "account" }));
  const trigger = screen.getByRole("menuitem", { name: /切换空间/ });
  // The keys that reach it show the list and stay on it; the next one goes on past it.
  await user.keyboard("{ArrowDown}");
  await screen.findByText("Acme");
  await waitFor(() => expect(document.activeElement).toBe(trigger));
  await user.keyboard("{ArrowDown}");
  await waitFor(() => expect(screen.queryByText("Acme")).toBeNull());
  expect(document.activeElement?.textContent).toBe("设置");

  await user.click(trigger);
  await screen.findByText("Acme");
  await user.click(trigger);
  await waitFor(() => expect(screen.queryByText("Acme")).toBeNull());
  // Nor does the pointer, still over it, open it again a moment later.
  await new Promise((resolve) => setTimeout(resolve, 300));
  expect(screen.queryByText("Acme")).toBeNull();
  await user.click(trigger);
  await screen.findByText("Acme");
});
