import type { Product } from "./product";

export type WindowLabel = "main" | "pet-overlay" | "pet-task-panel";

/** The answer to one command: its value, or its failure, as JSON text. */
export interface Reply {
  ok: boolean;
  json: string;
}

/**
 * What the desktop shell puts into each of the application's own pages before their scripts run
 * (src/desktop/page_host.js). Calls and subscriptions reach the shell in the order they were made.
 */
export interface Host {
  readonly product: Product;
  readonly windowLabel: WindowLabel;
  call(command: string, argsJson: string): Promise<Reply>;
  /** Returns the function that ends the subscription. */
  subscribe(event: string, handler: (payloadJson: string) => void): () => void;
}

declare global {
  interface Window {
    pelmoraHost?: Host;
  }
}

function findHost(): Host {
  if (!window.pelmoraHost) throw new Error("This page runs only inside the Pelmora application.");
  return window.pelmoraHost;
}

export const host = findHost();
