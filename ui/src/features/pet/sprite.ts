// The character's frames in its atlas, and which one a pose shows when.

export const CELL_WIDTH = 192;
export const CELL_HEIGHT = 208;
export const BOX_WIDTH = 112;
export const BOX_HEIGHT = 120;

export type Motion =
  | "rest"
  | "drag-right"
  | "drag-left"
  | "greet"
  | "play-yarn"
  | "failure"
  | "waiting"
  | "working"
  | "success";

interface MotionRow {
  row: number;
  durations: number[];
  reducedFrame: number;
  playback: "loop" | "once-hold";
  interrupt: "safe-exit" | "immediate";
  exitFrames: number;
}

const row = (
  index: number,
  durations: number[],
  reducedFrame: number,
  playback: MotionRow["playback"],
  interrupt: MotionRow["interrupt"] = "safe-exit",
  exitFrames = 1,
): MotionRow => ({ row: index, durations, reducedFrame, playback, interrupt, exitFrames });

const DRAG = [120, 120, 120, 120, 120, 120, 120, 220];

export const MOTIONS: Record<Motion, MotionRow> = {
  rest: row(0, [280, 110, 110, 140, 140, 320], 0, "loop"),
  "drag-right": row(1, DRAG, 3, "loop"),
  "drag-left": row(2, DRAG, 3, "loop"),
  greet: row(3, [160, 160, 160, 360], 2, "once-hold"),
  "play-yarn": row(4, [140, 140, 140, 140, 280], 2, "once-hold"),
  failure: row(5, [140, 140, 140, 140, 140, 140, 140, 240], 4, "once-hold", "immediate"),
  waiting: row(6, [150, 150, 150, 150, 150, 260], 2, "loop"),
  working: row(
    7,
    [180, 180, 180, 190, 190, 200, 210, 220, 230, 260, 320, 360],
    11,
    "once-hold",
    "safe-exit",
    2,
  ),
  success: row(8, [150, 150, 150, 150, 150, 280], 2, "once-hold"),
};

export const GAZE_LABELS = [
  "000",
  "022.5",
  "045",
  "067.5",
  "090",
  "112.5",
  "135",
  "157.5",
  "180",
  "202.5",
  "225",
  "247.5",
  "270",
  "292.5",
  "315",
  "337.5",
] as const;

const DEAD_ZONE = 0.08;

export interface Gaze {
  x: number;
  y: number;
}

export interface Pose {
  motion: Motion | "look";
  gaze: Gaze;
  reducedMotion: boolean;
}

export interface Cell {
  row: number;
  column: number;
}

/** Where the gaze points, 0 (up) to 15 clockwise, or none inside the dead zone. */
export function gazeDirection({ x, y }: Gaze): number | null {
  if (Math.hypot(x, y) <= DEAD_ZONE) return null;
  const angle = ((Math.atan2(x, -y) * 180) / Math.PI + 360) % 360;
  return Math.round(angle / 22.5) % 16;
}

export const gazeCell = (direction: number): Cell => ({
  row: 9 + Math.floor(direction / 8),
  column: direction % 8,
});

/** The first frame of "rest", shown before the gaze has pointed anywhere. */
export const REST_CELL: Cell = { row: 0, column: 0 };

export const motionOf = (name: string): MotionRow =>
  Object.hasOwn(MOTIONS, name) ? MOTIONS[name as Motion] : MOTIONS.rest;

/** The frame of a timed motion `elapsed` ms after it began, and in how long the next is due. */
export function motionFrame(
  name: string,
  elapsed: number,
  reducedMotion: boolean,
): { cell: Cell; nextInMs: number | null } {
  const motion = motionOf(name);
  const { durations } = motion;
  const total = durations.reduce((sum, duration) => sum + duration, 0);
  const still = (column: number) => ({ cell: { row: motion.row, column }, nextInMs: null });
  if (reducedMotion) return still(Math.min(motion.reducedFrame, durations.length - 1));
  if (!durations.length || total === 0) return still(0);
  if (motion.playback === "once-hold" && elapsed >= total) return still(durations.length - 1);
  const position = motion.playback === "loop" ? elapsed % total : elapsed;
  let reached = 0;
  for (const [column, duration] of durations.entries()) {
    reached += duration;
    if (reached > position) {
      return { cell: { row: motion.row, column }, nextInMs: Math.max(reached - position, 1) };
    }
  }
  return still(durations.length - 1);
}
