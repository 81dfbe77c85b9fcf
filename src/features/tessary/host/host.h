#pragma once

// The desktop's side of the Tessary protocol: it answers every message that a paired phone sends
// over the peer link, from the Tessary store, the Codex thread commands and the coordinator, and
// pushes the changes that a phone should see. A phone sees only its own threads, and only those
// in the projects that the user allows, read afresh at every request and every push.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/json/value.h"
#include "features/tessary/records.h"
#include "features/tessary/runtime/coordinator.h"

namespace pelmora::tessary::host {

using runtime::AllowedProject;

/// Runs one of the back end's commands with its arguments and gives its answer or its error text.
using Invoke = std::function<Result<json::Value>(std::string_view command, json::Value args)>;

/// What the host asks of the coordinator.
struct HostCoordinator {
  std::function<Result<runtime::AcceptedOperation>(const runtime::SubmitTurnRequest&)> submit_turn;
  std::function<Result<TessaryApprovalRecord>(const std::string& approval_id,
                                              const std::string& decision)>
      resolve_approval;
  std::function<Result<runtime::CancelOutcome>(const std::string& operation_id,
                                               const std::string& thread_id)>
      cancel_turn;
  std::function<Result<>(const std::string& thread_id, const std::string& blocker_operation_id)>
      resume_thread_queue;
  std::function<Result<TessaryOwnershipRecord>(const std::string& thread_id,
                                               std::int64_t generation)>
      recheck_ownership;

  /// The coordinator's own operations.
  static HostCoordinator of(runtime::TessaryCoordinator& coordinator);
};

/// A local notification that the desktop raises: a turn from the phone, or a remote restart.
struct LocalNotice {
  std::string kind;  // "phone_turn" or "codex_restarted"
  json::Value detail;
};

struct HostOptions {
  std::string desktop_device_id;
  std::string runtime_id;
  std::uint32_t max_concurrent_runners = 2;
  /// The allowed projects, read at every use.
  std::function<std::vector<AllowedProject>()> projects;
  Invoke invoke;
  HostCoordinator coordinator;
  /// A connection log entry: kind, text, detail.
  std::function<void(std::string_view kind, std::string text, std::optional<std::string> detail)>
      note;
  std::function<void(const LocalNotice&)> notify;
  std::function<std::int64_t()> now_ms;
};

/// Thread-safe: messages are handled on any thread, several at once, and the pushes come from the
/// coordinator's threads.
class TessaryHost {
 public:
  static constexpr std::int64_t kPresenceWindowMs = 120'000;

  explicit TessaryHost(HostOptions options);

  /// Handles one message from `peer`, given as text or as an object. Never throws: every failure
  /// ends in a "protocol.error" to the peer.
  void handle(const std::string& peer, const json::Value& message);

  /// Whether the phone shows that thread in the foreground now, by its last presence update.
  bool is_thread_visible(const std::string& phone_device_id, const std::string& thread_id,
                         std::int64_t now_ms) const;

  /// The pushes. Each goes only to the phones that may see the thread; a failed send to one
  /// phone is ignored.
  void publish_timeline(const TessaryTimelineEvent& event);
  void publish_approval(const TessaryApprovalRecord& approval);
  void publish_turn_state(const TessaryOperationRecord& operation);
  void publish_artifact(const TessaryArtifactRecord& artifact);
  void publish_ownership(const TessaryOwnershipRecord& ownership);

  /// Whether the thread lies in an allowed project of the phone's directory: what the outbox asks
  /// before a push notification goes out.
  bool thread_allowed(const std::string& phone_device_id, const std::string& thread_id);
  /// Whether an approval's push notification may go out: the phone of its operation must still
  /// be allowed its thread.
  bool approval_notice_allowed(const TessaryApprovalRecord& approval);

 private:
  struct Subscription {
    std::string epoch;
    std::int64_t seq = 0;
  };
  struct Presence {
    std::string phone_device_id;
    std::optional<std::string> active_thread_id;
    std::string app_state;
    std::int64_t received_at = 0;
  };
  struct Upload {
    std::string path;
    std::string device_id;
  };
  struct Request;

  Result<> dispatch(Request& request);
  Result<> hello(Request& request);
  Result<> directory(Request& request);
  Result<> history(Request& request);
  Result<> timeline(Request& request, bool subscribe);
  Result<> git(Request& request);
  Result<> submit(Request& request);
  Result<> resolve_approval(Request& request);
  Result<> cancel(Request& request);
  Result<> resume_queue(Request& request);
  Result<> artifacts(Request& request);
  Result<> upload(Request& request);
  Result<> fetch_artifact(Request& request);
  Result<> fetch_media(Request& request);
  Result<> models(Request& request);
  Result<> writer_probe(Request& request);
  Result<> restart_probe(Request& request);
  Result<> restart_exec(Request& request);
  Result<> ownership(Request& request, bool request_change);
  Result<> presence(Request& request);

  Result<> send(const std::string& peer, std::string_view type, json::Value body,
                std::optional<std::string> reply_to = std::nullopt);
  void error(const std::string& peer, std::optional<std::string> reply_to, std::string_view code,
             std::optional<std::string> message = std::nullopt);
  void note(std::string_view kind, std::string text, std::optional<std::string> detail = {});

  std::vector<AllowedProject> projects() const;
  json::Value project_pairs(const std::vector<AllowedProject>& projects) const;
  /// The phone's directory threads whose project is allowed.
  Result<std::vector<json::Value>> visible_threads(const std::string& device_id,
                                                   const std::vector<AllowedProject>& projects);
  /// Whether the thread is visible to the request's phone; when not, the refusal is sent.
  Result<bool> admit(Request& request, const std::string& thread_id,
                     std::string_view refusal = "thread_not_available");
  /// A request that `admit` turned away is done; a failed look-up fails it.
  static Result<> settled(const Result<bool>& admitted);
  Result<std::optional<json::Value>> visible_thread(const std::string& device_id,
                                                    const std::string& thread_id);
  /// The peers and their phones, as they stand now.
  std::vector<std::pair<std::string, std::string>> known_peers() const;
  void push_to_peers(const std::string& thread_id, std::string_view type, const json::Value& body);

  HostOptions options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> phones_;
  std::map<std::string, std::map<std::string, Subscription>> subscriptions_;
  std::map<std::string, Presence> presence_;
  std::map<std::string, Upload> uploads_;
};

}  // namespace pelmora::tessary::host
