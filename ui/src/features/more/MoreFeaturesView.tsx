import {
  DndContext,
  type DragEndEvent,
  type DragOverEvent,
  DragOverlay,
  type DragStartEvent,
  KeyboardSensor,
  PointerSensor,
  useDroppable,
  useSensor,
  useSensors,
} from "@dnd-kit/core";
import {
  rectSortingStrategy,
  SortableContext,
  useSortable,
  verticalListSortingStrategy,
} from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { ArrowUpRight, ChevronRight, GripVertical } from "lucide-react";
import { type ReactNode, useId, useState } from "react";
import { cn, FeatureHeader, FeaturePage, Section } from "@/controls";
import {
  detectDropTarget,
  dropPosition,
  keyboardCoordinates,
  sameLayout,
  slotId,
  zoneId,
} from "./dropTarget";
import { FEATURES, openFeature } from "./features";
import {
  COMMON_LIMIT,
  type FeatureKey,
  isFeatureKey,
  moveFeature,
  type MoreFeaturesLayout,
  type Zone,
} from "./layout";
import { useI18n } from "./texts";

interface MoreFeaturesViewProps {
  onOpen(view: FeatureKey): void;
  layout: MoreFeaturesLayout;
  onLayoutChange(layout: MoreFeaturesLayout): void;
}

const DROP_ANIMATION = { duration: 180, easing: "ease-out" };

/** The directory of further features, arranged by dragging. */
export function MoreFeaturesView({ onOpen, layout, onLayoutChange }: MoreFeaturesViewProps) {
  const { t } = useI18n();
  const [drag, setDrag] = useState<{ key: FeatureKey; working: MoreFeaturesLayout } | null>(null);
  const shown = drag?.working ?? layout;
  const sensors = useSensors(
    useSensor(PointerSensor, { activationConstraint: { distance: 6 } }),
    useSensor(KeyboardSensor, { coordinateGetter: keyboardCoordinates }),
  );

  const moved = (working: MoreFeaturesLayout, key: FeatureKey, overId: string) => {
    const position = dropPosition(working, overId);
    return position ? moveFeature(working, key, position.zone, position.index) : working;
  };

  function start({ active }: DragStartEvent) {
    const key = String(active.id);
    if (isFeatureKey(key)) setDrag({ key, working: layout });
  }

  function over({ over: target }: DragOverEvent) {
    if (!drag || !target) return;
    const working = moved(drag.working, drag.key, String(target.id));
    if (working !== drag.working) setDrag({ ...drag, working });
  }

  function end({ over: target }: DragEndEvent) {
    if (!drag) return;
    setDrag(null);
    if (!target) return;
    const final = moved(drag.working, drag.key, String(target.id));
    if (!sameLayout(final, layout)) onLayoutChange(final);
  }

  const card = (key: FeatureKey) => (
    <SortableFeatureCard key={key} feature={key} onOpen={() => openFeature(key, onOpen)} />
  );

  return (
    <FeaturePage>
      <FeatureHeader
        title={t("settings.lab.title")}
        description={t("settings.lab.desc")}
        back={false}
      />
      <DndContext
        sensors={sensors}
        collisionDetection={detectDropTarget}
        onDragStart={start}
        onDragOver={over}
        onDragEnd={end}
        onDragCancel={() => setDrag(null)}
      >
        <Section title={t("settings.lab.common")}>
          <ZoneArea
            zone="common"
            empty={shown.common.length === 0}
            className="grid gap-3 sm:grid-cols-2"
          >
            <SortableContext items={shown.common} strategy={rectSortingStrategy}>
              {Array.from({ length: COMMON_LIMIT }, (_, i) =>
                shown.common[i] ? card(shown.common[i]) : <EmptySlot key={`slot-${i}`} index={i} />,
              )}
            </SortableContext>
          </ZoneArea>
        </Section>
        <Section title={t("settings.lab.other")}>
          <ZoneArea zone="other" empty={shown.other.length === 0} className="min-h-16 space-y-3">
            <SortableContext items={shown.other} strategy={verticalListSortingStrategy}>
              {shown.other.map(card)}
            </SortableContext>
          </ZoneArea>
        </Section>
        <DragOverlay dropAnimation={DROP_ANIMATION}>
          {drag && <FeatureCard feature={drag.key} lifted />}
        </DragOverlay>
      </DndContext>
    </FeaturePage>
  );
}

function ZoneArea({
  zone,
  empty,
  className,
  children,
}: {
  zone: Zone;
  empty: boolean;
  className: string;
  children: ReactNode;
}) {
  const { setNodeRef } = useDroppable({ id: zoneId(zone), data: { empty } });
  return (
    <div ref={setNodeRef} className={className}>
      {children}
    </div>
  );
}

function EmptySlot({ index }: { index: number }) {
  const { t } = useI18n();
  const { setNodeRef, isOver } = useDroppable({ id: slotId(index) });
  return (
    <div
      ref={setNodeRef}
      className={cn(
        "grid min-h-[5.5rem] place-items-center rounded-xl border border-dashed text-xs text-muted-foreground transition-colors",
        isOver && "border-primary bg-primary/[0.06] text-primary",
      )}
    >
      {t("settings.lab.emptySlot")}
    </div>
  );
}

function SortableFeatureCard({ feature, onOpen }: { feature: FeatureKey; onOpen(): void }) {
  const sortable = useSortable({ id: feature });
  return (
    <div
      ref={sortable.setNodeRef}
      style={{
        transform: CSS.Translate.toString(sortable.transform),
        transition: sortable.transition,
      }}
      className={cn("h-full", sortable.isDragging && "opacity-40")}
    >
      <FeatureCard
        feature={feature}
        onOpen={onOpen}
        handle={{
          ...sortable.attributes,
          ...sortable.listeners,
          ref: sortable.setActivatorNodeRef,
        }}
      />
    </div>
  );
}

interface FeatureCardProps {
  feature: FeatureKey;
  onOpen?(): void;
  handle?: Record<string, unknown>;
  /** The copy that follows the pointer. */
  lifted?: boolean;
}

function FeatureCard({ feature, onOpen, handle, lifted }: FeatureCardProps) {
  const { t } = useI18n();
  const { icon: Icon, ...texts } = FEATURES[feature];
  const title = t(texts.title);
  const desc = t(texts.desc);
  const id = useId();
  const Arrow = feature === "tutorial" ? ArrowUpRight : ChevronRight;
  return (
    <div
      className={cn(
        "surface flex h-full min-h-[5.5rem] items-stretch transition-shadow hover:shadow-md",
        lifted && "cursor-grabbing shadow-lg ring-1 ring-primary/40",
      )}
    >
      <button
        type="button"
        aria-label={`${t("settings.lab.dragSort")}：${title}`}
        className="flex w-8 shrink-0 cursor-grab touch-none items-center justify-center rounded-l-xl text-muted-foreground/60 hover:text-foreground focus-visible:outline-offset-0"
        {...handle}
      >
        <GripVertical />
      </button>
      <button
        type="button"
        aria-labelledby={`${id}-title`}
        aria-describedby={`${id}-desc`}
        onClick={onOpen}
        className="flex min-w-0 flex-1 items-center gap-3 rounded-r-xl py-4 pr-4 text-left focus-visible:outline-offset-0"
      >
        <span className="grid size-9 shrink-0 place-items-center rounded-lg bg-primary/10 text-primary">
          <Icon />
        </span>
        <span className="min-w-0 flex-1">
          <span id={`${id}-title`} className="block font-medium">
            {title}
          </span>
          <span
            id={`${id}-desc`}
            className="mt-0.5 line-clamp-2 block text-xs text-muted-foreground"
          >
            {desc}
          </span>
        </span>
        <Arrow className="shrink-0 text-muted-foreground" />
      </button>
    </div>
  );
}
