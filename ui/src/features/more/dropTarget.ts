// Where a dragged card lands: the rules of the directory's drag and drop, apart from the page.

import {
  closestCenter,
  type Collision,
  type CollisionDetection,
  type KeyboardCoordinateGetter,
  pointerWithin,
  rectIntersection,
} from "@dnd-kit/core";
import { sortableKeyboardCoordinates } from "@dnd-kit/sortable";
import {
  type FeatureKey,
  isFeatureKey,
  type MoreFeaturesLayout,
  type Zone,
  zoneOf,
} from "./layout";

export const zoneId = (zone: Zone) => `zone:${zone}`;
export const slotId = (index: number) => `slot:${index}`;

const isZone = (id: string) => id === zoneId("common") || id === zoneId("other");

/** Zone containers count only when nothing else is there. */
function preferInner(found: Collision[]): Collision[] {
  const inner = found.filter(({ id }) => !isZone(String(id)));
  return inner.length ? inner : found;
}

/** Under the pointer; else overlapping the card, most first; else the nearest centre. */
export const detectDropTarget: CollisionDetection = (args) => {
  for (const detect of [pointerWithin, rectIntersection, closestCenter]) {
    const found = detect(args);
    if (found.length) return preferInner(found);
  }
  return [];
};

/**
 * The arrow keys step from card to card and onto the empty slots. A zone's edge would be the
 * nearest target in its own direction and hold the card where it is, so a zone counts only while
 * it holds no card (its `data` says `empty`).
 */
export const keyboardCoordinates: KeyboardCoordinateGetter = (event, args) => {
  const all = args.context.droppableContainers;
  const cards = {
    get: (id: string | number) => all.get(id),
    getEnabled: () =>
      all
        .getEnabled()
        .filter(({ id, data }) => !isZone(String(id)) || data.current?.empty === true),
  } as typeof all;
  return sortableKeyboardCoordinates(event, {
    ...args,
    context: { ...args.context, droppableContainers: cards },
  });
};

/** The zone and index that a droppable stands for in `layout`. */
export function dropPosition(
  layout: MoreFeaturesLayout,
  id: string,
): { zone: Zone; index: number } | null {
  if (id.startsWith("slot:")) return { zone: "common", index: Number(id.slice(5)) };
  if (id === zoneId("common")) return { zone: "common", index: layout.common.length };
  if (id === zoneId("other")) return { zone: "other", index: layout.other.length };
  if (!isFeatureKey(id)) return null;
  const zone = zoneOf(layout, id);
  return zone && { zone, index: layout[zone].indexOf(id) };
}

export const sameLayout = (a: MoreFeaturesLayout, b: MoreFeaturesLayout) =>
  JSON.stringify(a) === JSON.stringify(b);

export type { FeatureKey };
