import { act } from "@testing-library/react";
import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { fakeService } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { useToast } from "@/frame/toast";
import { TeamNotificationsPoll } from "./TeamNotificationsPoll";

const NOTICES = [
  { id: "n1", title: "团队通知", message: "你已被加入团队「星河」", workspaceId: "team_1" },
  { id: "n2", title: "团队通知", message: "席位已分配给你", workspaceId: "team_2" },
];

let visibility: DocumentVisibilityState;
let permitted: boolean;
let unread: typeof NOTICES;

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  visibility = "visible";
  permitted = true;
  unread = [...NOTICES];
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  fakeBridge.handle("plugin:notification|is_permission_granted", () => permitted);
  fakeBridge.handle("notify_system", () => null);
  fakeService.answer("GET /api/hub/notifications", () => ({ notifications: unread }));
  fakeService.answer("POST /api/hub/notifications", ({ body }) => {
    const { ids } = body as { ids: string[] };
    unread = unread.filter(({ id }) => !ids.includes(id));
    return {};
  });
});

afterEach(() => {
  vi.useRealTimers();
  useToast.setState(null, true);
});

const polls = () =>
  fakeService.requestsTo("/api/hub/notifications").filter((r) => r.method === "GET");
const marked = () =>
  fakeService
    .requestsTo("/api/hub/notifications")
    .filter((r) => r.method === "POST")
    .map(({ body }) => body);

test("each message becomes a notification that leads to its team, the first a toast, and all are read", async () => {
  renderInFrame(<TeamNotificationsPoll />);
  await act(() => vi.advanceTimersByTimeAsync(1_900));
  expect(polls()).toHaveLength(0);
  await act(() => vi.advanceTimersByTimeAsync(200));
  await vi.waitFor(() => expect(marked()).toEqual([{ ids: ["n1", "n2"] }]));
  expect(fakeBridge.callsOf("notify_system")).toEqual([
    {
      title: "团队通知",
      body: "你已被加入团队「星河」",
      target: { view: "team", workspaceId: "team_1" },
    },
    { title: "团队通知", body: "席位已分配给你", target: { view: "team", workspaceId: "team_2" } },
  ]);
  expect(useToast.getState()?.text).toBe("你已被加入团队「星河」");

  // Then every 15 seconds; with nothing new, nothing more is sent.
  await act(() => vi.advanceTimersByTimeAsync(15_000));
  expect(polls()).toHaveLength(2);
  expect(fakeBridge.callsOf("notify_system")).toHaveLength(2);
});

test("a message that nobody could have seen stays unread, and comes when the window shows", async () => {
  visibility = "hidden";
  permitted = false;
  renderInFrame(<TeamNotificationsPoll />);
  await act(() => vi.advanceTimersByTimeAsync(2_100));
  await vi.waitFor(() => expect(polls()).toHaveLength(1));
  expect(marked()).toEqual([]);
  expect(useToast.getState()).toBeNull();

  visibility = "visible";
  await act(async () => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
  await vi.waitFor(() => expect(marked()).toEqual([{ ids: ["n1", "n2"] }]));
  expect(polls()).toHaveLength(2);
  expect(fakeBridge.callsOf("notify_system")).toEqual([]);
  expect(useToast.getState()?.text).toBe("你已被加入团队「星河」");
});

test("a poll starts no second while it runs, and a failure is reported under its path", async () => {
  let answer: (value: unknown) => void = () => {};
  fakeService.answer("GET /api/hub/notifications", () => new Promise((done) => (answer = done)));
  renderInFrame(<TeamNotificationsPoll />);
  await act(() => vi.advanceTimersByTimeAsync(2_100));
  await act(async () => {
    document.dispatchEvent(new Event("visibilitychange"));
  });
  expect(polls()).toHaveLength(1);
  answer({ notifications: [] });

  // An answer without its list is an answer that cannot be read.
  fakeService.answer("GET /api/hub/notifications", () => ({}));
  await act(() => vi.advanceTimersByTimeAsync(15_000));
  await vi.waitFor(() =>
    expect(fakeService.reports).toContainEqual(
      expect.objectContaining({ kind: "parse", path: "/api/hub/notifications" }),
    ),
  );
});

test("a message that is no text shows nothing, and is marked read nowhere", async () => {
  const notice = { ...NOTICES[0], message: { text: "席位已分配给你" } };
  fakeService.answer("GET /api/hub/notifications", () => ({ notifications: [notice] }));
  renderInFrame(<TeamNotificationsPoll />);
  await act(() => vi.advanceTimersByTimeAsync(2_100));
  // A poll begins only once the one before has ended.
  await act(() => vi.advanceTimersByTimeAsync(15_000));
  await vi.waitFor(() => expect(polls()).toHaveLength(2));
  expect(useToast.getState()).toBeNull();
  expect(fakeBridge.callsOf("notify_system")).toEqual([]);
  expect(marked()).toEqual([]);
});
