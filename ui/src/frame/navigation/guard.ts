import { createStore } from "zustand";

export type ViewId =
  | "overview"
  | "usage"
  | "connection"
  | "settings"
  | "lab"
  | "codexconfig"
  | "customrelay"
  | "contextwindow"
  | "skills"
  | "workbuddy"
  | "localefix"
  | "chattransfer"
  | "automation"
  | "tessary"
  | "billing"
  | "apikeys"
  | "team"
  | "distributor";

export interface Place {
  view: ViewId;
  /** The part of the view that is asked for, such as "upstream-status". */
  focus?: string;
}

/** The state of a page or an editor that leaving the view would lose or interrupt. */
export interface FeatureDraft {
  dirty: boolean;
  busy: boolean;
}

export type NavigationOutcome = "committed" | "cancelled" | "blocked";

export interface NavigationState {
  /** The views that exist. */
  views: readonly ViewId[];
  place: Place;
  /** What the guard is telling or asking the user. */
  prompt: { kind: "busy" } | { kind: "unsaved"; target: Place } | null;
}

const START: NavigationState = { views: [], place: { view: "overview" }, prompt: null };

/** The current view, and the rule that no view is left with unsaved edits or running work. */
export class NavigationGuard {
  readonly state = createStore(() => START);

  #drafts = new Set<FeatureDraft>();
  #waiter: ((outcome: NavigationOutcome) => void) | null = null;

  /** Starts over on the first view, cancelling what is waiting. */
  reset(views: readonly ViewId[]): void {
    this.#settle("cancelled");
    this.state.setState({ ...START, views });
  }

  /** Counts `draft` until the returned function is called. */
  registerFeatureDraft(draft: FeatureDraft): () => void {
    this.#drafts.add(draft);
    return () => void this.#drafts.delete(draft);
  }

  /** Goes to `target` if the drafts allow it, and otherwise prompts the user. */
  navigate(target: Place): void {
    this.dismissPrompt();
    const { views, place } = this.state.getState();
    if (!views.includes(target.view)) return;

    if (target.view === place.view) this.#commit(target);
    else if (this.#anyDraft("busy")) this.state.setState({ prompt: { kind: "busy" } });
    else if (this.#anyDraft("dirty")) this.state.setState({ prompt: { kind: "unsaved", target } });
    else this.#commit(target);
  }

  /** For callers that must know how it ended. Running work blocks them without a prompt. */
  async navigateAndWait(target: Place, signal?: AbortSignal): Promise<NavigationOutcome> {
    this.dismissPrompt();
    const { views, place } = this.state.getState();
    if (signal?.aborted || !views.includes(target.view)) return "cancelled";
    if (target.view !== place.view && this.#anyDraft("busy")) return "blocked";

    this.navigate(target);
    if (!this.state.getState().prompt) return "committed";

    return new Promise((resolve) => {
      const abandon = () => this.dismissPrompt();
      signal?.addEventListener("abort", abandon);
      this.#waiter = (outcome) => {
        signal?.removeEventListener("abort", abandon);
        resolve(outcome);
      };
    });
  }

  /**
   * Whether the user may go from the page shown to another page of the same view. Running work
   * keeps them on it, with the prompt that leaving the view would show.
   */
  mayLeavePage(): boolean {
    this.dismissPrompt();
    if (!this.#anyDraft("busy")) return true;
    this.state.setState({ prompt: { kind: "busy" } });
    return false;
  }

  /** The user stays. */
  dismissPrompt(): void {
    this.#settle("cancelled");
    this.state.setState({ prompt: null });
  }

  /** The user gives the edits up. Work may have begun while the question was open. */
  discardAndLeave(): void {
    const { prompt } = this.state.getState();
    if (prompt?.kind !== "unsaved") return;
    if (this.#anyDraft("busy")) {
      this.#settle("blocked");
      this.state.setState({ prompt: { kind: "busy" } });
    } else {
      this.#commit(prompt.target);
    }
  }

  #anyDraft(condition: keyof FeatureDraft): boolean {
    return [...this.#drafts].some((draft) => draft[condition]);
  }

  #commit(place: Place): void {
    this.state.setState({ place, prompt: null });
    this.#settle("committed");
  }

  #settle(outcome: NavigationOutcome): void {
    this.#waiter?.(outcome);
    this.#waiter = null;
  }
}
