#pragma once

#include <mutex>
#include <optional>

#include "core/ipc/event_sink.h"
#include "core/store/state_file.h"
#include "features/routes/route_rules.h"

namespace pelmora::routes {

enum class Outcome { Applied, Superseded };
constexpr auto json_form(Outcome) {
  return spellings<Outcome>({{Outcome::Applied, "applied"}, {Outcome::Superseded, "superseded"}});
}

struct RouteConfigureResult {
  Outcome status;
  RouteState state;

  static constexpr auto json =
      record("RouteConfigureResult", field("status", &RouteConfigureResult::status),
             field("state", &RouteConfigureResult::state));
};

/// The file that keeps the route state: the desktop's, and the team server's, which finds it
/// through the tool entry that the desktop writes.
Path network_route_state_path(const Path& data_folder);

/// The active service origin, kept on disk and announced to the UI. Thread-safe, and reading never
/// waits for the disk.
class RouteStore {
 public:
  RouteStore(const Path& data_folder, RouteRules rules, ipc::EventSink& events);

  /// Installs the stored state. Of one that breaks the rules only the preferences and the revision
  /// are kept, for the UI to start from.
  void load();

  const RouteRules& rules() const { return rules_; }
  RouteState snapshot() const;
  /// None while no route is active.
  std::optional<RouteToken> current_route_token() const;
  /// The active route's tunnel endpoint: its origin with "http" turned into "ws", and the path
  /// "/remote-ws". `fallback` while no route is active.
  std::string active_route_remote_ws_url(std::string_view fallback) const;

  /// Installs the UI's choice, unless another change came first.
  Result<RouteConfigureResult> configure(std::string origin, RoutePreferences preferences,
                                         std::uint64_t expected_revision);

  /// Installs `next` unless another change came first. The disk is written before memory, so a
  /// failed write leaves the old route in force.
  Result<Outcome> update(RouteState next, std::uint64_t expected_revision);

 private:
  void install(RouteState state);

  const StateFile file_;
  const RouteRules rules_;
  ipc::EventSink& events_;
  /// Held across a whole update, so that file, memory and events agree on the order.
  std::mutex update_mutex_;
  mutable std::mutex state_mutex_;
  RouteState state_;
};

}  // namespace pelmora::routes
