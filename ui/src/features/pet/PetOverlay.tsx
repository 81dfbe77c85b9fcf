import { useRef, useState } from "react";
import { petCommands, type PetDragSource } from "./commands";
import { PetSprite } from "./PetSprite";
import "./pet.css";
import type { PetState } from "./tracker";
import { usePetTaskTracker } from "./usePetTaskTracker";
import { usePointerGaze, useReducedMotion } from "./usePointerGaze";

const LABELS: Record<PetState, string> = {
  idle: "Mokki正在陪伴",
  working: "Mokki正在执行任务",
  waiting: "Mokki正在等待输入",
  success: "Mokki已完成任务",
  failure: "Mokki遇到任务失败",
};

/**
 * Drags the whole pet from `source`: the panel goes compact, the back end moves the pet until the
 * button is released, keeps it on the screen and saves its place.
 */
export async function dragPet(source: PetDragSource, compactFailure: string, dragFailure: string) {
  await petCommands
    .setDragging(true, source)
    .catch((error) => console.error(compactFailure, error));
  await petCommands.startDragging(source).catch((error) => console.error(dragFailure, error));
}

export const restorePanel = (source: PetDragSource) =>
  petCommands
    .setDragging(false, source)
    .catch((error) => console.error("Failed to restore Desktop pet task panel", error));

/** The page of the pet's own window. */
export function PetOverlay() {
  const { state, tasks } = usePetTaskTracker();
  const [drags, setDrags] = useState(0);
  const gaze = usePointerGaze(drags);
  const reducedMotion = useReducedMotion();
  const dragging = useRef(false);

  const onPointerDown = () => {
    if (dragging.current) return;
    dragging.current = true;
    void dragPet("pet", "Failed to compact Desktop pet task panel", "Failed to drag Desktop pet")
      .then(() => {
        setDrags((count) => count + 1);
        return restorePanel("pet");
      })
      .finally(() => (dragging.current = false));
  };

  return (
    <main
      className="flex h-screen w-screen items-end justify-center"
      data-has-tasks={tasks.length > 0}
    >
      <button
        type="button"
        className="pet-stage relative h-[120px] w-[112px] cursor-grab select-none bg-transparent outline-none active:cursor-grabbing"
        aria-label={LABELS[state]}
        data-state={state}
        onPointerDown={onPointerDown}
        onContextMenu={(event) => event.preventDefault()}
      >
        <span className="pet-shadow" aria-hidden />
        <PetSprite pose={{ motion: "look", gaze, reducedMotion }} />
      </button>
    </main>
  );
}
