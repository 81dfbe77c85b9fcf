#pragma once

// The runtime against the real Codex app-server of the pinned Codex, whose model is a scripted
// Responses API on loopback, with a store in a temporary folder and a service that hands out run
// credentials and takes pushes.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/net/testing/scripted_server.h"
#include "features/codex/config/codex_config.h"
#include "features/codex/install/executables.h"
#include "features/codex/sessions/codex_sessions.h"
#include "features/remote/runners.h"
#include "features/tessary/runtime/coordinator.h"
#include "support/temp_dir.h"

namespace pelmora::tessary::runtime {

/// Server-sent events of one model answer: a message, or a call of the shell tool, which asks to
/// run outside the sandbox when `escalated`.
std::string model_message(std::string_view text);
std::string model_command(std::string_view command, bool escalated = false);

/// The system's clock, whose wall time a test can set ahead, as a user's clock is put right.
class ShiftableClock final : public Clock {
 public:
  void shift(Duration by) { shift_ += by.count(); }

  WallTime now() const override { return system_.now() + Duration(shift_.load()); }
  SteadyTime steady_now() const override { return system_.steady_now(); }
  bool sleep_until(SteadyTime deadline, std::stop_token stop) const override {
    return system_.sleep_until(deadline, std::move(stop));
  }

 private:
  SystemClock system_;
  std::atomic<Duration::rep> shift_{0};
};

class RecordingRunService final : public RunService {
 public:
  Result<RunCredential> create_run_credential(const std::string& billing_scope_id) override;
  Result<> revoke_run_credential(const std::string& credential_id) override;
  Result<> deliver_notification(const PushNotification& notification,
                                std::stop_token stop) override;

  std::vector<std::string> scopes() const;
  /// Credentials handed out and not yet revoked.
  std::set<std::string> live() const;
  std::size_t issued() const;
  std::vector<PushNotification> delivered() const;
  /// The delivery with this index, counted from 0 over all deliveries tried, fails.
  void refuse(std::size_t attempt);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> scopes_;
  std::set<std::string> live_;
  std::size_t issued_ = 0;
  std::vector<PushNotification> delivered_;
  std::set<std::size_t> refused_;
  std::size_t attempts_ = 0;
};

/// What the publishers were handed, in order.
class Publications {
 public:
  Publishers publishers();
  std::vector<std::string> timeline_kinds(const std::string& operation_id) const;
  std::vector<TessaryOperationRecord> states(const std::string& operation_id) const;
  std::vector<TessaryApprovalRecord> approvals() const;
  std::vector<TessaryTimelineEvent> timeline() const;
  std::vector<TessaryOwnershipRecord> owners() const;
  /// Waits up to two minutes for `ready`.
  bool wait_for(const std::function<bool()>& ready) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<TessaryTimelineEvent> timeline_;
  std::vector<TessaryOperationRecord> states_;
  std::vector<TessaryApprovalRecord> approvals_;
  std::vector<TessaryOwnershipRecord> owners_;
};

class RuntimeFixture {
 public:
  /// `codex_config` is added to Codex's configuration.
  explicit RuntimeFixture(std::string codex_config = "");
  ~RuntimeFixture();

  CoordinatorOptions options(RuntimeTimings timings = {});
  /// Makes the coordinator, initialised, publishing and with dispatch open.
  TessaryCoordinator& start(RuntimeTimings timings = {});

  SubmitTurnRequest turn(std::string client, std::string prompt) const;
  /// A turn of the phone "phone-1" on `thread`, accepted straight into the store.
  TessaryOperationRecord accept(std::string client, std::string thread = "t1");
  /// The state that the store holds for the operation.
  std::string state_of(const std::string& operation_id);
  /// Answers each model request with the next of `answers`, then with a greeting.
  void script(std::vector<std::string> answers);
  /// The next `count` model answers break off before they complete; then the script goes on.
  void fail_next(int count);

  TempDir home;
  Path project;
  net::ScriptedServer model;
  platform::Environment environment;
  ShiftableClock clock;
  std::unique_ptr<codex::CodexConfig> codex;
  std::unique_ptr<codex::CodexLocator> locator;
  ipc::RecordedEvents events;
  std::unique_ptr<codex::CodexSessions> sessions;
  std::unique_ptr<TessaryStore> store;
  std::unique_ptr<RuntimeStore> runtime_store;
  std::unique_ptr<remote::Runners> runners;
  RecordingRunService service;
  Publications published;
  std::unique_ptr<TessaryCoordinator> coordinator;

 private:
  std::mutex script_mutex_;
  std::deque<std::string> answers_;
  int failures_ = 0;
};

}  // namespace pelmora::tessary::runtime
