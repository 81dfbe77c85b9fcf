// Whatever changes the gateway or Codex's configuration is a write of an operation. Writes run one
// after another, and an operation that has been overtaken ends at its next step.

/** The failure of an operation that has been overtaken. It is neither shown nor reported. */
export class ServiceOperationCancelled extends Error {
  override readonly name = "ServiceOperationCancelled";

  constructor() {
    super("服务操作已取消");
  }
}

export const isCancellation = (error: unknown) => error instanceof ServiceOperationCancelled;

/** For `catch`: lets every failure but a cancellation through. */
export function ignoreCancellation(error: unknown): void {
  if (!isCancellation(error)) throw error;
}

/** A caller's own reason to go on. */
export type Condition = () => boolean;
export const always: Condition = () => true;

export interface OperationToken {
  readonly revision: number;
  isCurrent(): boolean;
  /** Throws `ServiceOperationCancelled` unless the token is current. */
  check(): void;
  /** Runs `action` once all earlier writes have settled, with a check before and after. */
  write<T>(action: () => Promise<T>): Promise<T>;
  /** Ends a transition. The token stays current. */
  finish(): void;
}

export class ServiceOperationGuard {
  #revision = 0;
  #enabled = false;
  #transitioning = false;
  #writes: Promise<unknown> = Promise.resolve();

  /** A session begins. */
  open(): void {
    this.#advance({ enabled: true, transitioning: false });
  }

  /** The session ends. The token is for cleaning up, and lasts until the next `open`. */
  close(): OperationToken {
    this.#advance({ enabled: false, transitioning: false });
    return this.#issue(always);
  }

  /** For work that relies on the service staying as it is. Stale at once during a transition. */
  capture(condition = always): OperationToken {
    const settled = this.#enabled && !this.#transitioning;
    return this.#issue(() => settled && condition());
  }

  /** For starting or stopping the service: overtakes every earlier operation. */
  transition(condition = always): OperationToken {
    // Without a session there is only the clean-up to overtake, and that has to be finished.
    if (!this.#enabled) return this.#issue(() => false);
    this.#advance({ enabled: true, transitioning: true });
    const token = this.#issue(condition);
    const finish = () => {
      if (this.isCurrentRevision(token.revision)) this.#transitioning = false;
    };
    return { ...token, finish };
  }

  tryTransition(condition = always): OperationToken | null {
    return this.#enabled && !this.#transitioning ? this.transition(condition) : null;
  }

  isCurrentRevision(revision: number): boolean {
    return revision === this.#revision;
  }

  #advance({ enabled, transitioning }: { enabled: boolean; transitioning: boolean }): void {
    this.#revision += 1;
    this.#enabled = enabled;
    this.#transitioning = transitioning;
  }

  #issue(condition: Condition): OperationToken {
    const revision = this.#revision;
    const isCurrent = () => this.isCurrentRevision(revision) && condition();
    const check = () => {
      if (!isCurrent()) throw new ServiceOperationCancelled();
    };
    const write = <T>(action: () => Promise<T>) => {
      const written = this.#writes.then(async () => {
        check();
        const result = await action();
        check();
        return result;
      });
      this.#writes = written.catch(() => {});
      return written;
    };
    return { revision, isCurrent, check, write, finish() {} };
  }
}

export const operationGuard = new ServiceOperationGuard();
