import { afterEach } from "vitest";
import { fakeBridge } from "./fakeBridge";

window.pelmoraHost = fakeBridge;
afterEach(() => fakeBridge.reset());
