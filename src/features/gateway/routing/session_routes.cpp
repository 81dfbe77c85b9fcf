/*
 * Keeps a bounded, expiring memory of which relay key each thread and turn used. remember() files
 * a model turn under up to two hashed keys, and recall() looks up one of them for a tool call. A
 * list ordered by recording time and a map into it change together under one mutex, and both entry
 * points clear expired entries before they consult the map.
 */
#include "features/gateway/routing/session_routes.h"

#include "core/crypto/digest.h"
#include "core/net/header_text.h"

namespace pelmora::gateway {
namespace {

constexpr std::size_t kMaxEntries = 4096;
constexpr std::size_t kMaxIdSize = 4096;
constexpr Duration kLifetime = 24h;
constexpr std::string_view kImageTurnHeader = "x-codex-image-turn-id";

/// A digest, so that an entry's size does not depend on what a tool sends.
std::optional<std::string> make_key(std::string prefix, std::optional<std::string_view> id) {
  // An id that is missing, empty or too long gives no key, so nothing is recorded or recalled for
  // it.
  if (!id || id->empty() || id->size() > kMaxIdSize) return std::nullopt;
  return prefix + crypto::sha256_hex(*id);
}

std::optional<std::string_view> thread_id_of(const Turn& turn) {
  // The first id found is final, even an empty one: later names are not tried.
  if (turn.metadata.thread_id) return turn.metadata.thread_id;
  for (const auto* name : {"thread-id", "session-id", "session_id", "conversation_id"}) {
    if (const auto id = net::header_text(turn.headers, name)) return id;
  }
  if (turn.endpoint == Endpoint::Search) return turn.fields.id;
  return std::nullopt;
}

std::optional<std::string> thread_route_key(const Turn& turn) {
  return make_key("thread:", thread_id_of(turn));
}

std::optional<std::string> turn_route_key(std::optional<std::string_view> turn_id) {
  return make_key("turn:", turn_id);
}

}  // namespace

void SessionRouteTable::remember(const Turn& turn, const std::optional<std::string>& relay_key) {
  // A turn that names a catalog route is decisive whatever its kind; one that names none must be
  // the user's own.
  const bool is_decisive = relay_key || turn.metadata.request_kind == "turn";
  const auto turn_key = turn_route_key(turn.metadata.turn_id);
  const auto thread_key = thread_route_key(turn);

  const std::lock_guard lock(mutex_);
  drop_expired();
  if (turn_key && is_decisive) record_session_route(*turn_key, relay_key);
  // An indecisive request may still give an unknown thread its first record. Expired entries are
  // dropped beforehand, so a thread silent for a day counts as unknown.
  if (thread_key && (is_decisive || !by_key_.contains(*thread_key))) {
    record_session_route(*thread_key, relay_key);
  }
}

std::optional<SessionRouteTable::Recalled> SessionRouteTable::recall(const Turn& tool_call) {
  // The header's presence alone selects the turn lookup. If its value is unusable, nothing is
  // recalled, even where the thread is known.
  const bool by_image_turn =
      is_image_call(tool_call.endpoint) && tool_call.headers.contains(kImageTurnHeader);
  const auto key = by_image_turn
                       ? turn_route_key(net::header_text(tool_call.headers, kImageTurnHeader))
                       : thread_route_key(tool_call);
  if (!key) return std::nullopt;

  const std::lock_guard lock(mutex_);
  drop_expired();
  const auto found = by_key_.find(*key);
  if (found == by_key_.end()) return std::nullopt;
  return Recalled{found->second->relay_key, by_image_turn};
}

// The caller holds the mutex. An old entry is removed and added anew at the end, which keeps the
// list in order of time.
void SessionRouteTable::record_session_route(const std::string& key,
                                             const std::optional<std::string>& relay_key) {
  if (const auto found = by_key_.find(key); found != by_key_.end()) drop(found->second);
  // Runs after the old entry is gone, so renewing a key in a full table pushes out no other.
  if (entries_.size() == kMaxEntries) drop(entries_.begin());
  by_key_[key] = entries_.insert(entries_.end(), {key, relay_key, clock_.steady_now()});
}

void SessionRouteTable::drop_expired() {
  const SteadyTime now = clock_.steady_now();
  // Stops at the first live entry, as those behind it are no older.
  while (!entries_.empty() && now - entries_.front().recorded_at >= kLifetime) {
    drop(entries_.begin());
  }
}

void SessionRouteTable::drop(std::list<Entry>::iterator entry) {
  // The map goes first, since the key is read from the entry that the next line destroys.
  by_key_.erase(entry->key);
  entries_.erase(entry);
}

}  // namespace pelmora::gateway
