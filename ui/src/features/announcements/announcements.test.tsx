import { screen, waitFor, within } from "@testing-library/react";
import { beforeEach, expect, test, vi } from "vitest";
import { fakeBridge } from "@/frame/bridge/testing/fakeBridge";
import { currentView, navigate, navigation } from "@/frame/navigation";
import { fakeService } from "@/frame/service/testing/fakeService";
import { renderInFrame } from "@/frame/testing/render";
import { NotificationIntake } from "@/features/notifications/NotificationIntake";
import { AnnouncementButton, AnnouncementCenter } from "./AnnouncementCenter";
import { center, closeAnnouncements, openFromNotification } from "./center";
import { markRead, readKeys } from "./readSet";
import { sanitizeAnnouncementHtml } from "./richText";

test("keeps the elements of an announcement and drops all that could run or load", () => {
  const hostile = [
    `<img src=x onerror="window.hit=1">`,
    `<script>window.hit=1</script>`,
    `<a href="javascript:window.hit=1">a</a>`,
    `<iframe src="https://example.com"></iframe>`,
    `<button data-announcement-action="open-usage" onclick="window.hit=1">b</button>`,
    `<button data-announcement-action="run-command">c</button>`,
    `<style>body{display:none}</style><form action="https://example.com"><input></form>`,
    `<form><p>姓名</p><button>提交表单</button></form>`,
    `<form id="f"><input name="n"></form><button form="f">提交表单</button>`,
    `<svg><use href="data:image/svg+xml,x"/></svg><p style="position:fixed">d</p>`,
  ].join("");
  expect(sanitizeAnnouncementHtml(hostile)).toBe(
    `<img><a>a</a><button data-announcement-action="open-usage">b</button>` +
      `<button>c</button><p>d</p>`,
  );
  const kept = `<h2>新</h2><blockquote><p>引</p></blockquote><ul><li><strong>x</strong></li></ul><pre><code>1</code></pre><a href="https://example.com/a">链接</a><img src="https://example.com/i.png" alt="图">`;
  expect(sanitizeAnnouncementHtml(kept)).toBe(kept);
});

test("the read set puts the newest first and keeps 200", () => {
  for (let n = 0; n < 205; n++) markRead(`a${n}:t`);
  markRead("a10:t");
  const keys = readKeys();
  expect(keys).toHaveLength(200);
  expect(keys[0]).toBe("a10:t");
  expect(keys).not.toContain("a0:t");
});

const ITEMS = [
  {
    id: "1",
    title: "新版本",
    publishedAt: "2026-03-07T09:05:00Z",
    contentHtml: `<p>看看<a href="https://example.com/notes">说明</a></p><button data-announcement-action="open-usage">用量</button><img src=x onerror="window.hit=1">`,
  },
  { id: "2", title: "维护", publishedAt: "2026-03-01T09:05:00Z", content: "第一行\n第二行" },
];

beforeEach(() => {
  closeAnnouncements();
  center.setState({ read: [] });
  fakeService.answer("GET /api/announcements", () => ({ items: ITEMS }));
  fakeBridge.handle("plugin:opener|open_url", () => null);
});

test("opens the first unread, follows its buttons, and opens its links outside", async () => {
  const openUsage = vi.fn();
  const { user } = renderInFrame(
    <>
      <AnnouncementButton />
      <AnnouncementCenter actions={{ "open-usage": openUsage }} />
    </>,
  );
  await user.click(await screen.findByRole("button", { name: "通知（有未读内容）" }));
  const dialog = await screen.findByRole("dialog", { name: "通知" });
  expect(within(dialog).getByText("1 条未读")).toBeTruthy();
  expect(within(dialog).getByRole("button", { name: /^新版本，已读/ })).toBeTruthy();

  await user.click(within(dialog).getByRole("link", { name: "说明" }));
  expect(fakeBridge.callsOf("plugin:opener|open_url")).toEqual([
    { url: "https://example.com/notes" },
  ]);
  await user.click(within(dialog).getByRole("button", { name: "用量" }));
  expect(openUsage).toHaveBeenCalledTimes(1);
  expect((window as { hit?: number }).hit).toBeUndefined();

  await user.click(within(dialog).getByRole("button", { name: /^维护，未读/ }));
  expect(within(dialog).getByText(/第一行\s+第二行/)).toBeTruthy();
  await user.keyboard("{Escape}");
  await screen.findByRole("button", { name: "通知" });
});

test.each(["title", "content"])(
  "an announcement whose %s is no text cannot be read, and the bell says so",
  async (field) => {
    const item = { ...ITEMS[1], [field]: { text: "维护" } };
    fakeService.answer("GET /api/announcements", () => ({ items: [item] }));
    const { user } = renderInFrame(
      <>
        <AnnouncementButton />
        <AnnouncementCenter actions={{}} />
      </>,
    );
    await user.click(await screen.findByRole("button", { name: /^通知/ }));
    await screen.findByText("通知暂时无法获取,请稍后重试。");
  },
);

test("a re-published announcement is unread again, and a notification opens it by key", async () => {
  markRead("1:2026-03-07T09:05:00Z");
  center.setState({ read: readKeys() });
  ITEMS[0]!.publishedAt = "2026-03-08T09:05:00Z";
  renderInFrame(<AnnouncementCenter actions={{}} />);
  await openFromNotification("2:2026-03-01T09:05:00Z");
  const dialog = await screen.findByRole("dialog", { name: "通知" });
  await waitFor(() => expect(within(dialog).getByText(/第一行/)).toBeTruthy());
  expect(within(dialog).getByRole("button", { name: /^新版本，未读/ })).toBeTruthy();
});

/** The announcements beside the intake of clicked notifications, and a way to click one. */
function renderIntake() {
  let pending: { id: string; target: object } | null = null;
  fakeBridge.handle("pending_notification_activation", () => pending);
  fakeBridge.handle("acknowledge_notification_activation", () => {
    pending = null;
  });
  renderInFrame(
    <>
      <AnnouncementCenter actions={{}} />
      <NotificationIntake
        openAnnouncement={(key) => void openFromNotification(key)}
        closeAnnouncements={closeAnnouncements}
      />
    </>,
  );
  return (target: object) => {
    pending = { id: "a1", target };
    fakeBridge.emit("window-focus-changed", true);
  };
}

test("a notification that leads elsewhere closes the announcements", async () => {
  const click = renderIntake();
  await openFromNotification(null);
  expect(await screen.findByRole("dialog", { name: "通知" })).toBeTruthy();
  click({ view: "overview" });
  await waitFor(() => expect(screen.queryByRole("dialog", { name: "通知" })).toBeNull());
});

test("a notification of an announcement opens it over the overview", async () => {
  navigation.reset(["overview", "settings"]);
  navigate("settings");
  const click = renderIntake();
  click({ view: "announcement", key: "2:2026-03-01T09:05:00Z" });
  const dialog = await screen.findByRole("dialog", { name: "通知" });
  await waitFor(() => expect(within(dialog).getByText(/第一行/)).toBeTruthy());
  expect(currentView()).toBe("overview");
});

test("writes the time in the Chinese locale's short form, in the list and in the article", async () => {
  const local = new Date(2026, 2, 7, 9, 5).toISOString();
  fakeService.answer("GET /api/announcements", () => ({
    items: [{ id: "9", title: "新功能", publishedAt: local, content: "正文" }],
  }));
  renderInFrame(<AnnouncementCenter actions={{}} />);
  await openFromNotification(null);
  const dialog = await screen.findByRole("dialog", { name: "通知" });
  expect(
    await within(dialog).findByRole("button", { name: "新功能，已读，发布于 03/07 09:05" }),
  ).toBeTruthy();
  expect(within(dialog).getByText("发布于 03/07 09:05")).toBeTruthy();
});
