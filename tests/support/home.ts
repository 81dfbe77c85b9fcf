import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

/** A user's home of its own, so that nothing started in it touches the real user's files. */
export class Home {
  readonly codexHome: string;
  /** An empty folder to run tools in. */
  readonly project: string;

  static temporary(): Home {
    return new Home(mkdtempSync(join(tmpdir(), "pelmora-")));
  }

  constructor(readonly path: string) {
    this.codexHome = join(path, ".codex");
    this.project = join(path, "project");
    for (const folder of [this.codexHome, this.project]) mkdirSync(folder, { recursive: true });
  }

  /** The whole environment of a process that lives here: no proxy and no key is inherited. */
  get env(): Record<string, string> {
    return {
      PATH: process.env.PATH ?? "",
      LANG: "C.UTF-8",
      HOME: this.path,
      CODEX_HOME: this.codexHome,
    };
  }

  remove(): void {
    // A process that has only just been stopped may still be writing its last file.
    rmSync(this.path, { recursive: true, force: true, maxRetries: 5 });
  }
}
