import { create, type QRCodeErrorCorrectionLevel } from "qrcode";
import { useEffect, useMemo } from "react";
import { cn } from "./cn";

/** The blank border that scanners need, in modules. */
const QUIET_ZONE = 4;

interface QrCodeProps {
  text: string;
  alt: string;
  className?: string;
  /** How much of the code may be damaged and still read; the library's choice by default. */
  level?: QRCodeErrorCorrectionLevel;
  /** The blank border in modules. */
  margin?: number;
  /** Told when the text does not fit into a code, which then is not drawn. */
  onError?(error: unknown): void;
}

/** Black on white in both schemes, since not every scanner reads an inverted code. */
export function QrCode({ text, alt, className, level, margin = QUIET_ZONE, onError }: QrCodeProps) {
  const drawn = useMemo(() => {
    try {
      return draw(text, level);
    } catch (error) {
      return { error };
    }
  }, [text, level]);
  const failure = "error" in drawn ? drawn.error : null;
  useEffect(() => {
    if (failure) onError?.(failure);
  }, [failure, onError]);
  if ("error" in drawn) return null;
  const side = drawn.size + 2 * margin;
  return (
    <svg
      role="img"
      aria-label={alt}
      viewBox={`${-margin} ${-margin} ${side} ${side}`}
      shapeRendering="crispEdges"
      className={cn("size-40 rounded-lg bg-white fill-black", className)}
    >
      <path d={drawn.path} />
    </svg>
  );
}

function draw(text: string, level?: QRCodeErrorCorrectionLevel) {
  const { size, data } = create(text, level ? { errorCorrectionLevel: level } : {}).modules;
  const square = (index: number) => `M${index % size} ${Math.floor(index / size)}h1v1h-1z`;
  return { size, path: Array.from(data, (dark, index) => (dark ? square(index) : "")).join("") };
}
