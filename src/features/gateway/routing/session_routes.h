#pragma once

#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/base/clock.h"
#include "features/gateway/request/turn.h"

namespace pelmora::gateway {

/// A tool call names no route, yet must go where its conversation's turns went. This remembers
/// that, by thread and by turn, for a day. Thread-safe.
class SessionRouteTable {
 public:
  struct Recalled {
    /// None when the turn named no catalog route.
    std::optional<std::string> relay_key;
    /// Found by the turn that asked for an image, not by the thread.
    bool by_image_turn = false;
  };

  explicit SessionRouteTable(const Clock& clock) : clock_(clock) {}

  /// Notes the catalog route of a model turn. What Codex sends by itself, such as a request for a
  /// title, does not draw the thread away from the route of the user's turns.
  void remember(const Turn& turn, const std::optional<std::string>& relay_key);

  std::optional<Recalled> recall(const Turn& tool_call);

 private:
  struct Entry {
    std::string key;
    std::optional<std::string> relay_key;
    SteadyTime recorded_at;
  };

  void record_session_route(const std::string& key, const std::optional<std::string>& relay_key);
  void drop_expired();
  void drop(std::list<Entry>::iterator entry);

  const Clock& clock_;
  std::mutex mutex_;
  /// Oldest first.
  std::list<Entry> entries_;
  std::unordered_map<std::string, std::list<Entry>::iterator> by_key_;
};

}  // namespace pelmora::gateway
