// The connection log: short sentences on the phone link and the standby, never task contents,
// project paths or file names. Problems stay visible a while longer than the rest.

export type LogKind =
  "connect" | "disconnect" | "task" | "progress" | "done" | "approve" | "deny" | "error" | "info";

export interface LogEntry {
  id: number;
  ts: number;
  kind: LogKind;
  text: string;
  detail: string | null;
}

const MAIN_LIMIT = 300;
const PROBLEM_LIMIT = 30;
const PROBLEM_KINDS: ReadonlySet<LogKind> = new Set(["error", "deny", "disconnect"]);

export class ConnectionLog {
  private main: LogEntry[] = [];
  private problems: LogEntry[] = [];
  private nextId = 1;
  private readonly listeners = new Set<(entries: LogEntry[]) => void>();

  constructor(private readonly now: () => number = Date.now) {}

  note(kind: LogKind, text: string, detail: string | null = null): void {
    const entry = { id: this.nextId++, ts: this.now(), kind, text, detail };
    this.main = [...this.main, entry].slice(-MAIN_LIMIT);
    if (PROBLEM_KINDS.has(kind)) this.problems = [...this.problems, entry].slice(-PROBLEM_LIMIT);
    this.tell();
  }

  /** Empties the main list; the problems stay and show with the next entry. */
  clear(): void {
    this.main = [];
  }

  /** Both lists by id, in the order they were noted: by time while the clock runs on, and the
   * newest still last once the clock was put back, where the page looks for it. */
  entries(): LogEntry[] {
    const byId = new Map<number, LogEntry>();
    for (const entry of this.problems) byId.set(entry.id, entry);
    for (const entry of this.main) byId.set(entry.id, entry);
    return [...byId.values()].sort((a, b) => a.id - b.id);
  }

  /** Called at once with the current log, then on every entry. */
  subscribe(listener: (entries: LogEntry[]) => void): () => void {
    this.listeners.add(listener);
    listener(this.entries());
    return () => void this.listeners.delete(listener);
  }

  private tell() {
    const entries = this.entries();
    for (const listener of [...this.listeners]) listener(entries);
  }
}
