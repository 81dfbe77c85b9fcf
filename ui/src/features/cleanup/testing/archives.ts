/** What `scan_codex_archives` tells of a Codex that can clean up. */
export const ARCHIVE_ENV = {
  ready: true,
  codexBin: "/usr/bin/codex",
  codexBundled: false,
  codexVersion: "codex-cli 0.154.0",
  versionOk: true,
  minVersion: "0.147.0",
  archiveDir: "/home/u/.codex/archived_sessions",
  archiveReadable: true,
  notice: null,
};

/** One archived chat of a scan. */
export const archivedChat = (
  id: string,
  title: string | null,
  bytes: number,
  memory = "not_extracted",
) => ({
  id,
  path: `/home/u/.codex/archived_sessions/rollout-x-${id}.jsonl`,
  bytes,
  lastActiveMs: 1_767_000_000_000,
  title,
  memory,
});
