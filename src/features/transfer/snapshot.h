#pragma once

// One local Codex thread as the events of a portable conversation, and that snapshot rebased onto
// what was last exchanged for the thread.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/store/sqlite.h"
#include "features/chatpack/records.h"
#include "features/codex/sessions/history.h"
#include "features/transfer/registry.h"

namespace pelmora::transfer {

/// One thread's row of Codex's state database.
struct ThreadRow {
  std::string id;
  std::string rollout_path;
  /// The name, else the title, else the preview, else "新对话".
  std::string title;
  std::string cli_version;
  /// "legacy" when Codex recorded none.
  std::string history_mode;
  /// Empty where the database has no such column.
  std::string cwd;
};

/// Codex's state database in `codex_home`, read-only; a missing one fails.
Result<sqlite::Database> open_state_db(const Path& codex_home);

/// Reads the thread from the state database of `codex_home`, opened read-only.
Result<ThreadRow> query_thread(const Path& codex_home, std::string_view thread_id);

/// The first 32 hexadecimal digits of the SHA-256 of the parts, each followed by a zero byte.
std::string chat_transfer_stable_id(std::initializer_list<std::string_view> parts);

/// "conv_…" for a thread that has never been exchanged.
std::string native_conversation_id(std::string_view thread_id);
/// "branch_…" of a thread within its conversation.
std::string branch_id(std::string_view conversation_id, std::string_view thread_id);

/// "2026-03-09T08:05:00.250+00:00", without a fraction on a whole second; the epoch for a time
/// that cannot be written.
std::string transfer_time_text(std::int64_t unix_ms);

struct SnapshotIds {
  std::string conversation_id;
  std::string branch_id;
  std::string device_id;
  std::string thread_id;
};

struct ThreadSnapshot {
  /// One per history item, in order, each the child of the one before.
  std::vector<chatpack::PortableEvent> events;
  /// The media the history refers to, with their bytes.
  std::vector<chatpack::BlobDescriptor> blobs;
  std::vector<std::string> blob_data;
  /// The reader passed over a line or met records it could not interpret.
  bool lossy = false;
};

/// The events of a history read in `MediaBlob` mode. Events that an import wrote into Codex in the
/// carried form come back with the kind and payload they had before.
ThreadSnapshot build_thread_snapshot(const codex::RolloutHistory& history, const SnapshotIds& ids);

struct RebasedEvents {
  std::vector<chatpack::PortableEvent> events;
  /// The thread's events begin with what was last exchanged, or nothing was.
  bool continues_base = true;
};

/// When the thread's events begin with the entry's base events, or a thread that an import made
/// begins with them as Codex gives them back, the base events themselves, then the thread's newer
/// ones chained onto them. The marker that Codex writes after an imported history is left out.
RebasedEvents rebase_thread_events(std::vector<chatpack::PortableEvent> events,
                                   const RegistryThread* entry, std::string_view branch_id);

/// The events that no other event follows, in list order: the last one alone for a thread's own
/// history, more where the exchanged history it continues had branches.
std::vector<std::string> thread_heads(const std::vector<chatpack::PortableEvent>& events);

}  // namespace pelmora::transfer
