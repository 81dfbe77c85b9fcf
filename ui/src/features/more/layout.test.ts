import { expect, test } from "vitest";
import { dropPosition } from "./dropTarget";
import {
  FEATURE_KEYS,
  type FeatureKey,
  layoutStorageKey,
  moveFeature,
  type MoreFeaturesLayout,
  normalizeMoreFeaturesLayout,
  readMoreFeaturesLayout,
  writeMoreFeaturesLayout,
} from "./layout";

const full: MoreFeaturesLayout = {
  common: ["tutorial", "skills", "localefix", "customrelay"],
  other: ["chattransfer", "contextwindow", "distributor"],
};

test("normalising keeps stored places once, drops what is not there, and places the rest", () => {
  const cases: [unknown, readonly FeatureKey[], MoreFeaturesLayout][] = [
    [
      { common: ["workbuddy", "tutorial", "tutorial", "nonsense"], other: [] },
      FEATURE_KEYS,
      {
        common: ["workbuddy", "tutorial", "skills", "localefix"],
        other: [
          "customrelay",
          "chattransfer",
          "contextwindow",
          "distributor",
          "apikeys",
          "automation",
        ],
      },
    ],
    [
      undefined,
      ["tutorial", "customrelay", "contextwindow"],
      {
        common: ["tutorial", "customrelay"],
        other: ["contextwindow"],
      },
    ],
    // Unavailable ones leave; a default common feature that is missing goes back while there is room.
    [
      { common: ["contextwindow", "skills"], other: ["apikeys"] },
      ["tutorial", "customrelay", "contextwindow"],
      { common: ["contextwindow", "tutorial", "customrelay"], other: [] },
    ],
    // More than four common ones: the fifth on go to the front of the others.
    [
      {
        common: ["automation", "workbuddy", "apikeys", "distributor", "chattransfer"],
        other: ["tutorial"],
      },
      ["tutorial", "chattransfer", "distributor", "apikeys", "automation", "workbuddy"],
      {
        common: ["automation", "workbuddy", "apikeys", "distributor"],
        other: ["chattransfer", "tutorial"],
      },
    ],
    ["not a layout", ["tutorial"], { common: ["tutorial"], other: [] }],
  ];
  for (const [stored, available, layout] of cases) {
    expect(normalizeMoreFeaturesLayout(stored, available)).toEqual(layout);
  }
});

test("moving a card follows the zone limits", () => {
  const cases: [FeatureKey, "common" | "other", number, MoreFeaturesLayout][] = [
    // Onto the fourth of a full common zone: it takes index 3 and the displaced card leads the others.
    [
      "contextwindow",
      "common",
      3,
      {
        common: ["tutorial", "skills", "localefix", "contextwindow"],
        other: ["customrelay", "chattransfer", "distributor"],
      },
    ],
    // Past the end of a full zone from outside still lands at index 3.
    [
      "distributor",
      "common",
      Infinity,
      {
        common: ["tutorial", "skills", "localefix", "distributor"],
        other: ["customrelay", "chattransfer", "contextwindow"],
      },
    ],
    // A common card to the end of its own zone keeps four there.
    [
      "tutorial",
      "common",
      4,
      { common: ["skills", "localefix", "customrelay", "tutorial"], other: full.other },
    ],
    // Down to the others, clamped to their length.
    [
      "skills",
      "other",
      99,
      { common: ["tutorial", "localefix", "customrelay"], other: [...full.other, "skills"] },
    ],
    ["chattransfer", "other", -5, full],
  ];
  for (const [key, zone, index, layout] of cases) {
    expect(moveFeature(full, key, zone, index)).toEqual(layout);
  }
  expect(moveFeature(full, "chattransfer", "other", 0)).toBe(full);
  expect(moveFeature(full, "workbuddy", "common", 0)).toBe(full);
});

test("a drop target stands for a place in the shown layout", () => {
  expect(dropPosition(full, "slot:2")).toEqual({ zone: "common", index: 2 });
  expect(dropPosition(full, "contextwindow")).toEqual({ zone: "other", index: 1 });
  expect(dropPosition(full, "zone:other")).toEqual({ zone: "other", index: 3 });
  expect(dropPosition(full, "zone:common")).toEqual({ zone: "common", index: 4 });
  expect(dropPosition(full, "apikeys")).toBeNull();
});

test("a layout is kept for one user, workspace and distributor state", () => {
  const available = ["tutorial", "customrelay", "contextwindow"] as const;
  const personal = layoutStorageKey("u/1", "personal", false);
  expect(personal).toBe("pelmora.moreFeaturesLayout.v1.u%2F1.personal.n");
  expect(layoutStorageKey(null, "personal", false)).toBe(
    "pelmora.moreFeaturesLayout.v1.anonymous.personal.n",
  );
  const moved = {
    common: ["contextwindow"],
    other: ["tutorial", "customrelay"],
  } as MoreFeaturesLayout;
  writeMoreFeaturesLayout(personal, moved);
  expect(readMoreFeaturesLayout(personal, available)).toEqual(moved);
  const fresh = { common: ["tutorial", "customrelay"], other: ["contextwindow"] };
  expect(readMoreFeaturesLayout(layoutStorageKey("u/1", "team-7", false), available)).toEqual(
    fresh,
  );
  expect(readMoreFeaturesLayout(layoutStorageKey("u/1", "personal", true), available)).toEqual(
    fresh,
  );
  localStorage.setItem(personal, "{broken");
  expect(readMoreFeaturesLayout(personal, available)).toEqual(fresh);
});
