// The wording of the prompt that upgrades the ChatGPT desktop app.

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

/** 0 B, 512 B, 12 KB, 140 MB, 1.25 GB. */
export function formatDownloadSize(bytes: number): string {
  if (bytes <= 0) return "0 B";
  if (bytes < KIB) return `${bytes} B`;
  if (bytes < MIB) return `${Math.round(bytes / KIB)} KB`;
  if (bytes < GIB) return `${Math.round(bytes / MIB)} MB`;
  return `${(bytes / GIB).toFixed(2)} GB`;
}
