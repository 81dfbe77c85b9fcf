import { create } from "qrcode";
import { useMemo } from "react";
import { cn } from "./cn";

/** The blank border that scanners need, in modules. */
const QUIET_ZONE = 4;

interface QrCodeProps {
  text: string;
  alt: string;
  className?: string;
}

/** Black on white in both schemes, since not every scanner reads an inverted code. */
export function QrCode({ text, alt, className }: QrCodeProps) {
  const { size, path } = useMemo(() => draw(text), [text]);
  const side = size + 2 * QUIET_ZONE;
  return (
    <svg
      role="img"
      aria-label={alt}
      viewBox={`${-QUIET_ZONE} ${-QUIET_ZONE} ${side} ${side}`}
      shapeRendering="crispEdges"
      className={cn("size-40 rounded-lg bg-white fill-black", className)}
    >
      <path d={path} />
    </svg>
  );
}

function draw(text: string) {
  const { size, data } = create(text).modules;
  const square = (index: number) => `M${index % size} ${Math.floor(index / size)}h1v1h-1z`;
  return { size, path: Array.from(data, (dark, index) => (dark ? square(index) : "")).join("") };
}
