#pragma once

// One runner: a Codex app-server of its own for one operation (or one ownership probe), covered
// by a run credential of the service that lives exactly as long as the runner.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/result.h"
#include "features/remote/runners.h"
#include "features/tessary/runtime/app_server_client.h"
#include "features/tessary/runtime/run_service.h"

namespace pelmora::tessary::runtime {

struct RunnerStart {
  std::string billing_scope_id;
  std::optional<std::string> codex_path;
  /// The run's working folder, which the liveness probe asks about.
  std::string runtime_cwd;
  std::string client_name = "pelmora-tessary";
  std::string runner_prefix = "runner-";
};

class RunnerHandle {
 public:
  /// Gets a run credential, starts the app-server and connects to it. Whatever fails on the way,
  /// the credential is revoked and a started app-server stopped.
  static Result<std::unique_ptr<RunnerHandle>> start(remote::Runners& runners, RunService& service,
                                                     const RunnerStart& start);
  /// Stops.
  ~RunnerHandle();

  AppServerClient& client() { return *client_; }
  const std::string& runner_id() const { return runner_id_; }

  /// Always fails on a closed connection; `time_limit` is the turn's.
  std::expected<RunResult, RunFailure> run_turn(const std::string& prompt, RunOptions options,
                                                Duration time_limit);
  void interrupt() { client_->interrupt(); }
  Result<std::string> fork_thread(const std::string& thread_id) {
    return client_->fork_thread(thread_id);
  }
  /// Asks Codex about the working folder; fails when no answer comes within `time_limit`.
  Result<> ping(Duration time_limit);

  /// Only the first call acts: closes the connection, stops the app-server and in any case revokes
  /// the credential. A failed stop of the app-server is the failure.
  Result<> stop();

 private:
  RunnerHandle(remote::Runners& runners, RunService& service, std::string runner_id,
               RunCredential credential, std::unique_ptr<AppServerClient> client,
               std::string runtime_cwd);

  remote::Runners& runners_;
  RunService& service_;
  const std::string runner_id_;
  const RunCredential credential_;
  std::unique_ptr<AppServerClient> client_;
  const std::string runtime_cwd_;
  std::mutex stop_mutex_;
  std::optional<Result<>> stopped_;
};

/// Whether another process holds the Codex thread's writer: a throw-away runner tries to resume
/// it. "idle", "local_external" or "unknown".
std::string probe_codex_ownership(remote::Runners& runners, RunService& service,
                                  const std::string& codex_thread_id, const RunnerStart& start,
                                  Duration step_limit);

}  // namespace pelmora::tessary::runtime
