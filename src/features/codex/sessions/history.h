#pragma once

// The history of a Codex thread, rebuilt from its rollout as the Tessary clients show it: the
// user's messages, the assistant's, and one line for each piece of work that Codex did, with the
// thread's images as media references. One pass over the file, in bounded memory.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/json/value.h"
#include "features/codex/sessions/codex_threads.h"
#include "features/codex/sessions/media.h"

namespace pelmora::codex {

/// How a reading refers to images, and the payload key of their list.
enum class CodexMediaMode {
  /// A handle of the media registry, for a paired phone.
  Media,
  /// The file's path, for this machine's own store.
  MediaLocal,
  /// The bytes themselves, kept in the reading's blobs, for a chat package.
  MediaBlob,
};

struct CodexMediaScope {
  /// The thread whose media these are.
  std::string thread_id;
  /// The thread's working folder, trimmed.
  Path work_folder;
  std::optional<Path> codex_home;
  CodexMediaMode mode = CodexMediaMode::Media;
};

struct CodexMediaBlob {
  /// SHA-256 of the bytes, 64 lower-case hexadecimal digits.
  std::string digest;
  std::string bytes;
  std::string mime;
  std::string name;
};

struct CodexHistoryItem {
  /// "user.message", "codex.assistant-message" or "codex.tool-completed".
  std::string kind;
  json::Value payload;
  /// Milliseconds since the epoch; 0 when the record has no readable time.
  std::int64_t created_at = 0;
};

/// What one reading shares among its records. It lives for that reading alone.
class RolloutReadState {
 public:
  RolloutReadState(MediaRegistry& media, CodexMediaScope scope, bool keep_unrecognised);

  const CodexMediaScope& scope() const { return scope_; }
  std::string session_id;
  const bool keep_unrecognised;
  bool unrecognised_seen = false;

  /// A reference to the image at `path`, in the scope's form, while the budget of 64 lasts.
  std::optional<json::Value> media_reference(std::string_view path);
  /// The image of a generation item: its saved path, else its id in "generated_images".
  std::optional<json::Value> generated_image_reference(const json::Value& item);

  std::vector<CodexMediaBlob> take_blobs();

  /// References this reading may still make.
  int budget() const { return budget_; }

 private:
  MediaRegistry& media_;
  const CodexMediaScope scope_;
  int budget_ = 64;
  std::map<std::string, CodexMediaBlob> blobs_;
};

/// A record's "timestamp" read by its fixed positions as UTC; 0 when it cannot be read.
std::int64_t rollout_timestamp_ms(const json::Value& timestamp);

/// The item that one selected record makes, if any: an "item_completed" record's item.
std::optional<CodexHistoryItem> codex_item_to_history_event(const json::Value& item,
                                                            std::int64_t at_ms,
                                                            RolloutReadState& state);

struct RolloutHistory {
  /// Oldest first.
  std::vector<CodexHistoryItem> items;
  /// In digest order; only in `MediaBlob` mode.
  std::vector<CodexMediaBlob> blobs;
  /// Items were dropped from the front, or a line of more than 4 MiB was passed over.
  bool truncated = false;
  bool unrecognised_seen = false;
};

/// Reads the rollout once, keeping its newest `max_items` items (all when none). A file that
/// cannot be opened gives an empty history; a read that fails midway, what was read.
RolloutHistory tessary_thread_history_from_rollout(MediaRegistry& media, const Path& rollout,
                                                   CodexMediaScope scope,
                                                   std::optional<std::size_t> max_items,
                                                   bool keep_unrecognised);

/// The newest 600 items with local paths, for taking a thread into the store.
RolloutHistory tessary_thread_history_recent(MediaRegistry& media, const Path& rollout,
                                             CodexMediaScope scope);

struct TessaryHistoryEvent {
  std::string thread_id;
  std::string epoch;
  std::int64_t seq = 0;
  std::string kind;
  json::Value payload;
  std::int64_t created_at = 0;

  static constexpr auto json = record(
      "TessaryHistoryEvent", field("threadId", &TessaryHistoryEvent::thread_id),
      field("epoch", &TessaryHistoryEvent::epoch), field("seq", &TessaryHistoryEvent::seq),
      field("kind", &TessaryHistoryEvent::kind), field("payload", &TessaryHistoryEvent::payload),
      field("createdAt", &TessaryHistoryEvent::created_at));
};

struct TessaryThreadHistory {
  std::string codex_thread_id;
  std::string project_id;
  std::string title;
  std::vector<TessaryHistoryEvent> events;
  bool truncated = false;

  static constexpr auto json = record(
      "TessaryThreadHistory", field("codexThreadId", &TessaryThreadHistory::codex_thread_id),
      field("projectId", &TessaryThreadHistory::project_id),
      field("title", &TessaryThreadHistory::title), field("events", &TessaryThreadHistory::events),
      field("truncated", &TessaryThreadHistory::truncated));
};

/// The newest 600 items of a visible thread, with media handles, as timeline events of the epoch
/// "codex".
Result<TessaryThreadHistory> tessary_codex_thread_history(
    MediaRegistry& media, const Path& codex_home, std::string_view codex_thread_id,
    const std::vector<CodexProjectInput>& projects);

}  // namespace pelmora::codex
