// Draws the desktop pet's sprite atlas and its sidebar image from the one drawing of the character,
// ui/src/features/pet/assets/mokki.svg. The results are committed, so run this only after changing
// the drawing: `npx tsx scripts/make-pet-atlas.ts`. Needs rsvg-convert and cwebp.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const ASSETS = new URL("../ui/src/features/pet/assets/", import.meta.url);
const CELL = { width: 192, height: 208 };
const COLUMNS = 12;
const ROWS = 11;

/** Frames per row of the timed motions; rows 9 and 10 hold the 16 gaze frames. */
const MOTION_FRAMES = [6, 8, 8, 4, 5, 8, 6, 12, 6];

interface Pose {
  /** The whole character: a lift (negative is up) and a squash around its feet. */
  lift?: number;
  squash?: number;
  lean?: number;
  face?: [number, number];
  pupils?: [number, number];
}

const drawing = readFileSync(new URL("mokki.svg", ASSETS), "utf8");
const defs = /<defs>[\s\S]*?<\/defs>/.exec(drawing)![0];
const character = drawing
  .replace(/<\?xml[^>]*>/, "")
  .replace(/<svg[^>]*>/, "")
  .replace(/<\/svg>\s*$/, "")
  .replace(defs, "")
  .replace(/<!--[\s\S]*?-->/g, "");

function posed({ lift = 0, squash = 0, lean = 0, face = [0, 0], pupils = [0, 0] }: Pose): string {
  const body = `translate(96 196) rotate(${lean}) scale(${1 + squash} ${1 - squash}) translate(-96 ${-196 + lift})`;
  return character
    .replace('id="body" transform="translate(0 0)"', `transform="${body}"`)
    .replace('id="face" transform="translate(0 0)"', `transform="translate(${face[0]} ${face[1]})"`)
    .replace(
      'id="pupils" transform="translate(0 0)"',
      `transform="translate(${pupils[0]} ${pupils[1]})"`,
    );
}

/** The gaze toward direction `d`: 0 looks up, and each step turns 22.5 degrees clockwise. */
function gaze(d: number): Pose {
  const angle = (d * 22.5 * Math.PI) / 180;
  const [x, y] = [Math.sin(angle), -Math.cos(angle)];
  return { face: [x * 5, y * 4], pupils: [x * 5.5, y * 5.5] };
}

/** A gentle breath of the motion's own: every frame stays the same character. */
function motion(row: number, column: number, frames: number): Pose {
  const phase = (column / frames) * 2 * Math.PI;
  switch (row) {
    case 1:
    case 2: {
      const side = row === 1 ? 1 : -1;
      return { lean: side * 6, lift: -4 + Math.sin(phase) * 3, pupils: [side * 4, 0] };
    }
    case 3:
      return { lift: -Math.abs(Math.sin(phase)) * 6, pupils: [0, -3] };
    case 5:
      return { squash: 0.05, lift: 2, pupils: [0, 4], face: [0, 2] };
    case 7:
      return { lean: Math.sin(phase) * 3, pupils: [Math.sin(phase) * 4, 3] };
    case 8:
      return { lift: -Math.abs(Math.sin(phase)) * 8, squash: -0.03 };
    default:
      return { squash: Math.sin(phase) * 0.025 };
  }
}

function atlasSvg(): string {
  const cells: string[] = [];
  const place = (row: number, column: number, pose: Pose) =>
    cells.push(
      `<svg x="${column * CELL.width}" y="${row * CELL.height}" width="${CELL.width}" height="${CELL.height}" viewBox="0 0 ${CELL.width} ${CELL.height}">${posed(pose)}</svg>`,
    );
  MOTION_FRAMES.forEach((frames, row) => {
    for (let column = 0; column < frames; column += 1)
      place(row, column, motion(row, column, frames));
  });
  for (let d = 0; d < 16; d += 1) place(9 + Math.floor(d / 8), d % 8, gaze(d));
  const width = COLUMNS * CELL.width;
  const height = ROWS * CELL.height;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${height}" viewBox="0 0 ${width} ${height}">${defs}${cells.join("")}</svg>`;
}

/** The character peeking over the foot of the sidebar, looking up and to the right. */
function peekSvg(): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="144" height="139" viewBox="0 0 144 139">${defs}<svg x="0" y="0" width="144" height="156" viewBox="0 0 192 208" preserveAspectRatio="xMidYMin meet">${posed(gaze(2))}</svg></svg>`;
}

function webp(svg: string, name: string) {
  const folder = mkdtempSync(join(tmpdir(), "pet-atlas-"));
  try {
    const png = join(folder, "image.png");
    execFileSync("rsvg-convert", ["--output", png], { input: svg });
    execFileSync("cwebp", [
      "-quiet",
      "-lossless",
      "-exact",
      "-z",
      "9",
      png,
      "-o",
      new URL(name, ASSETS).pathname,
    ]);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

webp(atlasSvg(), "atlas.webp");
webp(peekSvg(), "sidebar-peek.webp");
