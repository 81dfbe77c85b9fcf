/*
 * Turns the history of a local Codex thread into hashed, chained events and joins them to the
 * history last exchanged for it. A snapshot is built first, which undoes the wrapping that an
 * import put around events, and is then rebased: the two histories are compared by kind and
 * payload, so the unwrapping has to come before the comparison. The rebased list begins with the
 * stored base events and goes on with what the thread has added. The functions keep no state
 * between calls; the database is opened read-only for each query.
 */
#include "features/transfer/snapshot.h"

#include <unordered_set>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/crypto/digest.h"
#include "core/json/json.h"
#include "core/store/sqlite.h"
#include "features/chatpack/hashes.h"
#include "features/codex/sessions/state_db.h"
#include "features/transfer/app_server_import.h"
#include "features/transfer/step_error.h"

namespace pelmora::transfer {
namespace {

using chatpack::PortableEvent;

// Histories that were already imported hold this key in their text. Under another key their events
// would read back as plain messages and no longer match the base.
constexpr std::string_view kReadBackKey = "$pelmoraChatTransferEventV1";
constexpr std::string_view kImportMarker = "<EXTERNAL SESSION IMPORTED>";
constexpr std::string_view kAssistantKind = "codex.assistant-message";
constexpr std::string_view kUserKind = "user.message";
// Year 1 to year 9999, what RFC 3339 can write.
constexpr std::int64_t kFirstWritableMs = -62135596800000;
// This is 9999-12-31T23:59:59.999 UTC. Both bounds are themselves writable.
constexpr std::int64_t kLastWritableMs = 253402300799999;

// The two parts of an event that survive an import and by which histories are compared; ids, times
// and origin differ between devices.
struct ReadBack {
  std::string kind;
  json::Value payload;
};

/// What an import wrote as an assistant message: {"text": "{\"$pelmoraChatTransferEventV1\":…}"};
/// or as a message of the user's, for a user's event that came before the chat's first message.
std::optional<ReadBack> read_back(const codex::CodexHistoryItem& item) {
  const bool user = item.kind == kUserKind;
  if (!user && item.kind != kAssistantKind) return std::nullopt;
  const json::Object* members = item.payload.as_object();
  // A second member beside "text" means that the message is not the carried form, and it stays as
  // it is. With exactly one member, begin() below is that "text".
  if (!members || members->size() != 1 || !members->contains("text")) return std::nullopt;
  const auto text = members->begin()->second.as_string();
  if (!text) return std::nullopt;
  // Ordinary prose is not JSON and ends here, so the message is kept as a message.
  const auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  const json::Object* event = (*parsed)[kReadBackKey].as_object();
  if (!event || event->empty()) return std::nullopt;
  const auto kind = (*parsed)[kReadBackKey]["kind"].as_string();
  // An assistant message may carry "user." and "codex." kinds, a user's message just "user." ones.
  // "codex.tool" inside a user's message therefore remains the text that the user sent.
  if (!kind || !(kind->starts_with("user.") || (!user && kind->starts_with("codex.")))) {
    return std::nullopt;
  }
  // A carried event without a payload is still recovered, with null in its place.
  const json::Value* payload = (*parsed)[kReadBackKey].find("payload");
  return ReadBack{std::string(*kind), payload ? *payload : json::Value()};
}

// The whole payload is compared, so a message that merely contains the marker text, or has another
// member beside it, does not count.
bool is_import_marker(const PortableEvent& event) {
  return event.kind == kAssistantKind &&
         event.payload == json::Value(json::Object{{"text", kImportMarker}});
}

/// Where Codex's marker after an imported history stands, when `position` holds one.
std::optional<std::size_t> import_marker_at(const std::vector<PortableEvent>& events,
                                            std::optional<std::size_t> position) {
  // Looking at one position alone keeps the same text elsewhere in the thread as an ordinary
  // event. The position may lie past the end, as when 3 events follow a base of 3 and nothing came
  // after.
  if (position && *position < events.size() && is_import_marker(events[*position])) return position;
  return std::nullopt;
}

/// Whether `events`, without the one at `skipped`, begin with the `count` events that `expected`
/// gives by position, as kind and payload.
template <class Expected>
bool begins_with(const std::vector<PortableEvent>& events, std::optional<std::size_t> skipped,
                 std::size_t count, Expected expected) {
  // `skipped` comes from `import_marker_at` and so names an existing event, which keeps the
  // subtraction from wrapping below zero. A count of 0 matches any list.
  if (events.size() - (skipped ? 1 : 0) < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    // Positions from the skipped one on shift by one: with 3 skipped, i = 2 reads event 2 and i =
    // 3 reads event 4.
    const PortableEvent& event = events[skipped && i >= *skipped ? i + 1 : i];
    const auto [kind, payload] = expected(i);
    if (event.kind != kind || event.payload != payload) return false;
  }
  return true;
}

/// How a message that an import wrote into Codex reads back from the thread: as the history
/// reader gives it, with its text trimmed and an event of another kind as an assistant message;
/// the carried form as itself.
ReadBack as_imported(const SessionMessage& written) {
  const std::string kind =
      written.role == "user" ? std::string(kUserKind) : std::string(kAssistantKind);
  // The time of 0 is a filler, as neither `read_back` nor the result uses it.
  const codex::CodexHistoryItem item{kind,
                                     json::Object{{"text", std::string(trim(written.content))}}, 0};
  if (auto carried = read_back(item)) return std::move(*carried);
  return ReadBack{item.kind, item.payload};
}

Result<ThreadRow> query_thread_once(sqlite::Database& database, std::string_view thread_id,
                                    bool with_cwd) {
  // NULLIF turns an empty string into NULL, so that COALESCE passes over empty names and titles as
  // well as missing ones.
  const std::string sql =
      std::string(
          "SELECT id, rollout_path, COALESCE(NULLIF(name,''), NULLIF(title,''), "
          "NULLIF(preview,''), "
          "'新对话'), COALESCE(cli_version,''), COALESCE(history_mode,'legacy')") +
      (with_cwd ? ", COALESCE(cwd,'')" : "") + " FROM threads WHERE id = ?1 LIMIT 1";
  auto statement = TRY(database.prepare(sql));
  TRY(statement.bind(thread_id));
  if (!TRY(statement.step())) return fail("no such thread");
  ThreadRow row;
  TRY(statement.read_row(row.id, row.rollout_path, row.title, row.cli_version, row.history_mode));
  // Columns count from 0, so cwd is number 5 and has to stay the last one selected.
  if (with_cwd) row.cwd = TRY(statement.get<std::string>(5));
  return row;
}

}  // namespace

Result<sqlite::Database> open_state_db(const Path& codex_home) {
  auto database = sqlite::Database::open(codex::resolve_codex_state_db_path(codex_home),
                                         sqlite::Open::ReadOnly);
  if (!database) {
    return transfer_step_error("open_state_db", database.error().message,
                               "暂时无法读取本机聊天记录,请稍后重试。");
  }
  return database;
}

Result<ThreadRow> query_thread(const Path& codex_home, std::string_view thread_id) {
  auto database = TRY(open_state_db(codex_home));
  // A database without a cwd column fails this query as a missing thread does. The second query
  // tells them apart: it succeeds for the former, and its error is the one reported for the
  // latter.
  if (auto row = query_thread_once(database, thread_id, true)) return row;
  auto row = query_thread_once(database, thread_id, false);
  if (!row)
    return transfer_step_error("query_thread", row.error().message, "未找到这条本机聊天记录。");
  return row;
}

std::string chat_transfer_stable_id(std::initializer_list<std::string_view> parts) {
  crypto::Sha256 digest;
  // The zero byte keeps the boundaries between parts in the hash: {"ab", "c"} and {"a", "bc"} give
  // different ids. The explicit length is needed, since "\0" alone would make an empty view.
  for (const std::string_view part : parts) digest.update(part).update(std::string_view("\0", 1));
  return digest.hex().substr(0, 32);
}

// Derived from the thread id alone, so repeated exports of an unregistered thread agree on the
// conversation without storing anything.
std::string native_conversation_id(std::string_view thread_id) {
  return "conv_" + chat_transfer_stable_id({"codex-native", thread_id});
}

std::string branch_id(std::string_view conversation_id, std::string_view thread_id) {
  return "branch_" + chat_transfer_stable_id({conversation_id, thread_id});
}

std::string transfer_time_text(std::int64_t unix_ms) {
  if (unix_ms < kFirstWritableMs || unix_ms > kLastWritableMs) unix_ms = 0;
  std::string text = format_rfc3339(from_unix_millis(unix_ms));  // "…T08:05:00.250Z"
  text.pop_back();
  // 1500 ms gives "…:01.500Z" and keeps its fraction; 1000 ms gives "…:01.000Z" and loses the four
  // characters ".000".
  if (text.ends_with(".000")) text.resize(text.size() - 4);
  return text + "+00:00";
}

ThreadSnapshot build_thread_snapshot(const codex::RolloutHistory& history, const SnapshotIds& ids) {
  ThreadSnapshot snapshot{.lossy = history.truncated || history.unrecognised_seen};
  snapshot.events.reserve(history.items.size());
  std::string parent;
  std::uint64_t sequence = 0;
  for (const codex::CodexHistoryItem& item : history.items) {
    ++sequence;
    auto recovered = read_back(item);
    PortableEvent event{.conversation_id = ids.conversation_id,
                        .branch_id = ids.branch_id,
                        .sequence = sequence,
                        .created_at = transfer_time_text(item.created_at),
                        .kind = recovered ? std::move(recovered->kind) : item.kind,
                        .payload = recovered ? std::move(recovered->payload) : item.payload,
                        .origin = {.device_id = ids.device_id, .native_thread_id = ids.thread_id}};
    // Hashed after the unwrapping, so a carried event gets the hash of its original payload. The
    // event id below includes this hash and must come after it.
    event.content_hash = chatpack::event_content_hash(event.payload);
    // The parent's id goes into the hash, so a change to one event gives new ids to all that
    // follow it. The first event hashes an empty parent. Branch, device and time stay out.
    event.event_id =
        "evt_" + chat_transfer_stable_id({ids.conversation_id, event.kind, parent,
                                          std::to_string(sequence), event.content_hash});
    if (!parent.empty()) event.parent_event_ids = {parent};
    parent = event.event_id;
    snapshot.events.push_back(std::move(event));
  }
  // `blobs` and `blob_data` are filled in step: the bytes at an index belong to the descriptor at
  // the same index.
  for (const codex::CodexMediaBlob& blob : history.blobs) {
    snapshot.blobs.push_back(
        {.sha256 = std::string(chatpack::kIdPrefix) + blob.digest,
         .bytes = blob.bytes.size(),
         .media_type = blob.mime.empty() ? std::nullopt : std::optional(blob.mime),
         .file_name = blob.name.empty() ? std::nullopt : std::optional(blob.name)});
    snapshot.blob_data.push_back(blob.bytes);
  }
  return snapshot;
}

RebasedEvents rebase_thread_events(std::vector<PortableEvent> events, const RegistryThread* entry,
                                   std::string_view branch) {
  if (!entry) return {std::move(events), true};
  const std::vector<PortableEvent>& base = entry->base_events;

  // Where the marker would stand: after the imported events if their count is recorded, else after
  // the whole base if that came from another native thread. A thread that continues its own base
  // has no position, and nothing is removed.
  std::optional<std::size_t> position;
  if (entry->imported_event_count) {
    position = *entry->imported_event_count;
  } else if (!events.empty() && events.front().origin.native_thread_id && !base.empty() &&
             base.front().origin.native_thread_id != events.front().origin.native_thread_id) {
    position = base.size();
  }
  std::optional<std::size_t> marker = import_marker_at(events, position);
  // How many events of the thread, once the marker is gone, the base accounts for.
  std::size_t continued = base.size();
  bool continues = begins_with(events, marker, base.size(), [&](std::size_t i) {
    return std::pair<std::string_view, const json::Value&>(base[i].kind, base[i].payload);
  });
  if (!continues && entry->imported_event_count) {
    // A thread that an import made holds the base as Codex reads it back, which may differ from
    // the base itself: see `as_imported`. Codex's marker follows the messages that the import gave
    // it, before what the thread has added since and an export took into the base.
    std::vector<ReadBack> imported;
    std::size_t before_marker = 0;
    const auto written = chat_transfer_session_messages(base);
    for (std::size_t i = 0; i < base.size(); ++i) {
      // An event that the import did not write as a message has no counterpart in the thread. Of 5
      // imported events with one unwritten, `before_marker` becomes 4, and the marker is looked
      // for there.
      if (!written[i]) continue;
      imported.push_back(as_imported(*written[i]));
      if (i < *entry->imported_event_count) before_marker = imported.size();
    }
    const auto imported_marker = import_marker_at(events, before_marker);
    if (begins_with(events, imported_marker, imported.size(), [&](std::size_t i) {
          return std::pair<std::string_view, const json::Value&>(imported[i].kind,
                                                                 imported[i].payload);
        })) {
      continues = true;
      marker = imported_marker;
      continued = imported.size();
    }
  }

  if (marker) {
    // The event after the marker follows what the marker followed, so that no link is left
    // pointing at an event that is gone.
    const auto removed = events.begin() + static_cast<std::ptrdiff_t>(*marker);
    // A marker at the very end has no follower to relink.
    if (std::next(removed) != events.end())
      std::next(removed)->parent_event_ids = removed->parent_event_ids;
    events.erase(removed);
  }
  // The marker is gone here too, but the other events keep the thread's own ids and chain.
  if (!continues) return {std::move(events), false};

  // The stored events are used rather than the thread's reading of them, so their ids, branches
  // and origins stay as exchanged.
  std::vector<PortableEvent> rebased = base;
  // `continued` can be less than the base size: 4 messages may stand for 5 base events, and the
  // new ones then start at index 4.
  for (std::size_t i = continued; i < events.size(); ++i) {
    PortableEvent event = std::move(events[i]);
    event.parent_event_ids.clear();
    // The first new event hangs on the last base event, each later one on the new event before it.
    // Ids and sequence numbers stay as the snapshot gave them.
    if (!rebased.empty()) event.parent_event_ids.push_back(rebased.back().event_id);
    event.branch_id = std::string(branch);
    rebased.push_back(std::move(event));
  }
  return {std::move(rebased), true};
}

std::vector<std::string> thread_heads(const std::vector<PortableEvent>& events) {
  // The views point into the strings of `events`, which stay unchanged for the whole call. All
  // parents are gathered before the second pass, so the order of the list does not affect which
  // events count as heads.
  std::unordered_set<std::string_view> followed;
  for (const PortableEvent& event : events) {
    followed.insert(event.parent_event_ids.begin(), event.parent_event_ids.end());
  }
  std::vector<std::string> heads;
  for (const PortableEvent& event : events) {
    if (!followed.contains(event.event_id)) heads.push_back(event.event_id);
  }
  return heads;
}

}  // namespace pelmora::transfer
