import { openUrl } from "@/frame/bridge";

function webAddress(text: string): string | null {
  try {
    const url = new URL(text);
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : null;
  } catch {
    return null;
  }
}

/** Opens a web page in the user's browser. Any other kind of address is ignored. */
export async function openExternalUrl(url: string): Promise<void> {
  const address = webAddress(url);
  if (address === null) return;
  await openUrl(address).catch(() => window.open(address, "_blank", "noopener,noreferrer"));
}
