import { useEffect } from "react";
import { serveDesktopCliRequests } from "./requests";

/** While someone is signed in, the window carries out what the desktop CLI asks for. */
export function DesktopCliRequests() {
  useEffect(() => serveDesktopCliRequests(), []);
  return null;
}
