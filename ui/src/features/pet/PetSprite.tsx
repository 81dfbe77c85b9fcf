import { useEffect, useRef } from "react";
import atlasUrl from "./assets/atlas.webp";
import {
  BOX_HEIGHT,
  BOX_WIDTH,
  CELL_HEIGHT,
  CELL_WIDTH,
  type Cell,
  gazeCell,
  gazeDirection,
  motionFrame,
  type Pose,
  REST_CELL,
} from "./sprite";

let atlas: Promise<HTMLImageElement> | null = null;

/** Decoded once for the window, whoever asks. */
function loadAtlas(): Promise<HTMLImageElement> {
  atlas ??= new Promise((resolve, reject) => {
    const image = new Image();
    image.decoding = "async";
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("Failed to load the Mokki sequence atlas"));
    image.src = atlasUrl;
  });
  return atlas;
}

/** Sizes the canvas for its box and draws one cell, standing on the box's bottom edge. */
function drawCell(canvas: HTMLCanvasElement, image: HTMLImageElement, cell: Cell) {
  const ratio = window.devicePixelRatio || 1;
  const box = canvas.getBoundingClientRect();
  const width = Math.round((box.width || BOX_WIDTH) * ratio);
  const height = Math.round((box.height || BOX_HEIGHT) * ratio);
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) return;
  const scale = Math.min(width / CELL_WIDTH, height / CELL_HEIGHT);
  const drawnWidth = CELL_WIDTH * scale;
  const drawnHeight = CELL_HEIGHT * scale;
  context.clearRect(0, 0, width, height);
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  context.drawImage(
    image,
    cell.column * CELL_WIDTH,
    cell.row * CELL_HEIGHT,
    CELL_WIDTH,
    CELL_HEIGHT,
    (width - drawnWidth) / 2,
    height - drawnHeight,
    drawnWidth,
    drawnHeight,
  );
}

/** Draws the character's pose, and only when the frame can change. */
export function PetSprite({
  pose,
  label,
  playbackKey,
}: {
  pose: Pose;
  label?: string;
  playbackKey?: unknown;
}) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const poseRef = useRef(pose);
  poseRef.current = pose;
  const renderer = useRef<{ request(delay: number): void; restart(): void } | null>(null);

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    let image: HTMLImageElement | null = null;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let frame: number | undefined;
    let startedAt = performance.now();
    let direction: number | null = null;

    const cancel = () => {
      clearTimeout(timer);
      if (frame !== undefined) cancelAnimationFrame(frame);
      timer = frame = undefined;
    };
    const draw = () => {
      frame = undefined;
      if (stopped || !image || document.hidden) return;
      const current = poseRef.current;
      if (current.motion === "look") {
        direction = gazeDirection(current.gaze) ?? direction;
        drawCell(canvas, image, direction === null ? REST_CELL : gazeCell(direction));
        return;
      }
      const { cell, nextInMs } = motionFrame(
        current.motion,
        performance.now() - startedAt,
        current.reducedMotion,
      );
      drawCell(canvas, image, cell);
      if (nextInMs !== null) request(nextInMs);
    };
    const request = (delay: number) => {
      cancel();
      if (stopped || document.hidden) return;
      if (delay <= 16) {
        frame = requestAnimationFrame(draw);
      } else {
        timer = setTimeout(() => (frame = requestAnimationFrame(draw)), Math.max(delay - 4, 1));
      }
    };
    renderer.current = {
      request,
      restart: () => {
        startedAt = performance.now();
        request(0);
      },
    };

    loadAtlas()
      .then((loaded) => {
        image = loaded;
        request(0);
      })
      .catch((error) => console.error("Failed to initialize the Mokki sequence renderer", error));
    const resized = new ResizeObserver(() => request(0));
    resized.observe(canvas);
    const onVisibility = () => (document.hidden ? cancel() : request(0));
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      stopped = true;
      cancel();
      resized.disconnect();
      document.removeEventListener("visibilitychange", onVisibility);
      renderer.current = null;
    };
  }, []);

  const { motion, reducedMotion } = pose;
  const { x, y } = pose.gaze;
  useEffect(() => renderer.current?.request(0), [motion, reducedMotion, x, y]);
  useEffect(() => renderer.current?.restart(), [playbackKey]);

  return (
    <canvas
      ref={canvasRef}
      className="block h-full w-full"
      role={label ? "img" : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    />
  );
}
