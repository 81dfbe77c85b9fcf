// The device sign-in as the UI runs it: start, then poll at the interval that each answer gives,
// until the relay is saved, the code expires, or the user cancels.

import type { AccountProvider, LoginTicket, ProviderAccountSession, SavedRelay } from "./commands";
import { translate } from "./texts";

export interface LoginEvents {
  ticket(ticket: LoginTicket): void;
  saved(relay: SavedRelay): void;
  failed(message: unknown): void;
}

export interface LoginTimers {
  now(): number;
  schedule(run: () => void, ms: number): () => void;
}

const realTimers: LoginTimers = {
  now: () => Date.now(),
  schedule(run, ms) {
    const timer = setTimeout(run, ms);
    return () => clearTimeout(timer);
  },
};

/** One sign-in. Cancelling it also ends it at the back end. */
export class LoginFlow {
  #cancelled = false;
  #loginId: string | null = null;
  #stopTimer: (() => void) | null = null;

  constructor(
    private readonly session: ProviderAccountSession,
    private readonly events: LoginEvents,
    private readonly timers: LoginTimers = realTimers,
  ) {}

  get cancelled(): boolean {
    return this.#cancelled;
  }

  async start(provider: AccountProvider, name: string, serviceId?: string): Promise<void> {
    let ticket: LoginTicket;
    try {
      ticket = await this.session.start(provider, name, serviceId);
    } catch (error) {
      if (!this.#cancelled) this.events.failed(error);
      return;
    }
    this.#loginId = ticket.loginId;
    if (this.#cancelled) return this.cancel();
    if (!this.session.isCurrent()) return this.#userChanged();
    this.events.ticket(ticket);
    this.#next(ticket, ticket.interval);
  }

  cancel(): void {
    this.#cancelled = true;
    this.#stopTimer?.();
    this.#stopTimer = null;
    if (this.#loginId) this.session.cancel(this.#loginId).catch(() => {});
    this.#loginId = null;
  }

  /** Another user signed in meanwhile: what came back is not theirs, and the sign-in ends as a
   * failed poll would, so that the editor is not left waiting on it. */
  #userChanged(): void {
    this.cancel();
    this.events.failed(translate("oauth.userChanged"));
  }

  #next(ticket: LoginTicket, seconds: number): void {
    this.#stopTimer = this.timers.schedule(() => void this.#poll(ticket), seconds * 1000);
  }

  async #poll(ticket: LoginTicket): Promise<void> {
    if (this.#cancelled) return;
    try {
      if (this.timers.now() >= ticket.expiresAt * 1000) throw translate("oauth.expired");
      const answer = await this.session.poll(ticket.loginId);
      if (this.#cancelled) return;
      if (!this.session.isCurrent()) return this.#userChanged();
      if (answer.saved) {
        this.#loginId = null;
        this.#cancelled = true;
        this.events.saved(answer.saved);
        return;
      }
      this.#next(ticket, answer.interval);
    } catch (error) {
      if (this.#cancelled) return;
      this.cancel();
      this.events.failed(error);
    }
  }
}
