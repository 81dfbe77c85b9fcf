import { expect, test } from "vitest";
import { NavigationGuard } from "./guard";

function onOverview(draft = { dirty: false, busy: false }) {
  const guard = new NavigationGuard();
  guard.reset(["overview", "usage", "settings"]);
  const unregister = guard.registerFeatureDraft(draft);
  const shown = () => {
    const { place, prompt } = guard.state.getState();
    return [place.view, prompt?.kind];
  };
  return { guard, draft, unregister, shown };
}

test("a view that does not exist is never opened", async () => {
  const { guard, shown } = onOverview();
  guard.navigate({ view: "lab" });
  expect(await guard.navigateAndWait({ view: "lab" })).toBe("cancelled");
  expect(shown()).toEqual(["overview", undefined]);
});

test("unsaved edits are kept or discarded as the user says", () => {
  const { guard, shown } = onOverview({ dirty: true, busy: false });
  guard.navigate({ view: "usage" });
  expect(shown()).toEqual(["overview", "unsaved"]);
  guard.dismissPrompt();
  guard.discardAndLeave();
  expect(shown()).toEqual(["overview", undefined]);

  guard.navigate({ view: "usage" });
  guard.discardAndLeave();
  expect(shown()).toEqual(["usage", undefined]);
});

test("running work holds the view until its page lets go", async () => {
  const { guard, unregister, shown } = onOverview({ dirty: true, busy: true });
  expect(await guard.navigateAndWait({ view: "overview" })).toBe("committed");
  expect(await guard.navigateAndWait({ view: "usage" })).toBe("blocked");
  expect(shown()).toEqual(["overview", undefined]);

  guard.navigate({ view: "usage" });
  expect(shown()).toEqual(["overview", "busy"]);

  unregister();
  expect(await guard.navigateAndWait({ view: "usage" })).toBe("committed");
});

type Scene = ReturnType<typeof onOverview> & { abort(): void };

test.each<[string, (scene: Scene) => void, string, unknown[]]>([
  ["discarding", ({ guard }) => guard.discardAndLeave(), "committed", ["usage", undefined]],
  ["staying", ({ guard }) => guard.dismissPrompt(), "cancelled", ["overview", undefined]],
  ["the signal", ({ abort }) => abort(), "cancelled", ["overview", undefined]],
  ["signing out", ({ guard }) => guard.reset([]), "cancelled", ["overview", undefined]],
  [
    "another navigation",
    ({ guard }) => guard.navigate({ view: "settings" }),
    "cancelled",
    ["overview", "unsaved"],
  ],
  [
    "work that began meanwhile",
    ({ guard, draft }) => {
      draft.busy = true;
      guard.discardAndLeave();
    },
    "blocked",
    ["overview", "busy"],
  ],
])("a waiting navigation is ended by %s", async (_name, act, outcome, expected) => {
  const scene = onOverview({ dirty: true, busy: false });
  const controller = new AbortController();
  const waiting = scene.guard.navigateAndWait({ view: "usage" }, controller.signal);
  act({ ...scene, abort: () => controller.abort() });
  expect(await waiting).toBe(outcome);
  expect(scene.shown()).toEqual(expected);
});
