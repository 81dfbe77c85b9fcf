import { useEffect, useState, useSyncExternalStore } from "react";
import { appWindow } from "@/frame/bridge";
import type { Gaze } from "./sprite";

const POLL_MS = 64;
/** The window's place is read again every this many polls; dragging restarts the count. */
const GEOMETRY_EVERY = 32;
/** Pixels from the pet's centre at which the gaze is at its widest. */
const REACH = 320;
const SMOOTHING = 0.32;

const clamp = (value: number) => Math.min(1, Math.max(-1, value));
const step = (value: number) => Math.round(value * 20) / 20;

/** One smoothing step of the gaze toward the pointer, as it is published: in steps of 0.05. */
export function followPointer(
  smoothed: Gaze,
  cursor: { x: number; y: number },
  centre: { x: number; y: number },
): { smoothed: Gaze; shown: Gaze } {
  const next = {
    x: smoothed.x + (clamp((cursor.x - centre.x) / REACH) - smoothed.x) * SMOOTHING,
    y: smoothed.y + (clamp((cursor.y - centre.y) / REACH) - smoothed.y) * SMOOTHING,
  };
  return { smoothed: next, shown: { x: step(next.x), y: step(next.y) } };
}

const AT_REST: Gaze = { x: 0, y: 0 };

/** Where the pet looks: toward the pointer anywhere on the desktop. */
export function usePointerGaze(restartKey: unknown): Gaze {
  const [gaze, setGaze] = useState<Gaze>(AT_REST);

  useEffect(() => {
    let stopped = false;
    let polling = false;
    let polls = 0;
    let centre: { x: number; y: number } | null = null;
    let smoothed: Gaze = AT_REST;
    let logged = false;

    const poll = async () => {
      if (stopped || polling || document.hidden) return;
      polling = true;
      try {
        if (!centre || polls % GEOMETRY_EVERY === 0) {
          const [position, size] = await Promise.all([
            appWindow.outerPosition(),
            appWindow.outerSize(),
          ]);
          centre = { x: position.x + size.width / 2, y: position.y + size.height / 2 };
        }
        polls += 1;
        const cursor = await appWindow.cursorPosition();
        if (stopped) return;
        const next = followPointer(smoothed, cursor, centre);
        smoothed = next.smoothed;
        setGaze((shown) =>
          shown.x === next.shown.x && shown.y === next.shown.y ? shown : next.shown,
        );
      } catch (error) {
        if (!logged) console.error("Failed to read Desktop pet pointer", error);
        logged = true;
      } finally {
        polling = false;
      }
    };
    const timer = setInterval(() => void poll(), POLL_MS);
    const onVisibility = () => {
      if (document.hidden) setGaze(AT_REST);
      else void poll();
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      stopped = true;
      clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [restartKey]);

  return gaze;
}

const REDUCE = "(prefers-reduced-motion: reduce)";

export function useReducedMotion(): boolean {
  return useSyncExternalStore(
    (listener) => {
      const query = matchMedia(REDUCE);
      query.addEventListener("change", listener);
      return () => query.removeEventListener("change", listener);
    },
    () => matchMedia(REDUCE).matches,
  );
}
