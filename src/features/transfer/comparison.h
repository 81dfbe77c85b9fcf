#pragma once

// Whether a received conversation is already here, and how the two histories relate. Looks only
// at the local threads that the registry knows and that Codex still shows.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "features/chatpack/records.h"
#include "features/codex/sessions/history.h"
#include "features/transfer/registry.h"
#include "features/transfer/snapshot.h"

namespace pelmora::transfer {

/// Lower is a closer match.
enum class ThreadMatchVerdict : std::uint8_t {
  SameHeads = 0,
  LocalAhead = 1,
  IncomingAhead = 2,
  Diverged = 3,
  Unrelated = 4,
};

struct ActiveThreadMatch {
  ThreadMatchVerdict verdict = ThreadMatchVerdict::Unrelated;
  /// None when no registry thread is active; the verdict means nothing then.
  std::optional<std::string> thread_id;
};

using EventMap = std::unordered_map<std::string, const chatpack::PortableEvent*>;

/// The heads and every id reachable from them through parent links.
std::unordered_set<std::string> history_ancestors(const std::vector<std::string>& heads,
                                                  const EventMap& events);

ThreadMatchVerdict compare_histories(std::string_view conversation_id,
                                     const std::vector<std::string>& local_heads,
                                     const std::vector<chatpack::PortableEvent>& local_events,
                                     const chatpack::PortableConversation& conversation);

/// Reads a thread's whole history, media as blobs.
using HistoryReader = std::function<codex::RolloutHistory(const ThreadRow& thread)>;

/// The closest active registry thread, earlier thread ids first among equals. Fails when Codex
/// changes a thread's rollout while it is read.
Result<ActiveThreadMatch> compare_active_thread(const Path& codex_home,
                                                const TransferRegistry& registry,
                                                const chatpack::PortableConversation& conversation,
                                                const HistoryReader& read_history);

}  // namespace pelmora::transfer
