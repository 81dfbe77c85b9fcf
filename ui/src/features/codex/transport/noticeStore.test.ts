import { expect, it } from "vitest";
import { createNoticeStore, type TransportNotice } from "./noticeStore";

const NOTICE: TransportNotice = {
  providerId: "pelmora",
  providerName: "Pelmora",
  websocketEnabled: true,
  requestRejected: true,
  generation: 3,
  expectedHash: "h1",
};

it("takes a new hash of the same notice without reopening a dismissed one", () => {
  const notices = createNoticeStore();
  notices.record(NOTICE);
  expect(notices.store.getState().entry).toMatchObject({ open: true, stage: "repair" });
  notices.dismiss();
  notices.record({ ...NOTICE, expectedHash: "h2" });
  expect(notices.store.getState().entry).toMatchObject({
    open: false,
    notice: { expectedHash: "h2" },
  });
  // Dismissed stays dismissed even when the notice went away and came back.
  notices.record(null);
  notices.record(NOTICE);
  expect(notices.store.getState().entry?.open).toBe(false);
  notices.clear();
  notices.record(NOTICE);
  expect(notices.store.getState().entry?.open).toBe(true);
});

it("keeps a saved repair until the restart, and starts a plain restart notice at that stage", () => {
  const notices = createNoticeStore();
  notices.record(NOTICE);
  notices.saved(NOTICE);
  notices.record(null);
  expect(notices.store.getState().entry).toMatchObject({
    stage: "restart",
    notice: { websocketEnabled: false },
  });

  const fresh = createNoticeStore();
  fresh.record({ ...NOTICE, websocketEnabled: false });
  expect(fresh.store.getState().entry?.stage).toBe("restart");
});
