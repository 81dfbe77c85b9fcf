#include "features/tessary/runtime/runner.h"

#include "core/base/log.h"
#include "core/crypto/uuid.h"

namespace pelmora::tessary::runtime {
namespace {

struct Started {
  std::string runner_id;
  RunCredential credential;
  std::unique_ptr<AppServerClient> client;
};

Result<Started> start_runner(remote::Runners& runners, RunService& service,
                             const RunnerStart& start) {
  std::string runner_id = start.runner_prefix + crypto::random_uuid();
  RunCredential credential = TRY(service.create_run_credential(start.billing_scope_id));
  auto endpoint = runners.start_runner(runner_id, start.codex_path, credential.token);
  if (!endpoint) {
    std::ignore = service.revoke_run_credential(credential.credential_id);
    return std::unexpected(endpoint.error());
  }
  auto client = AppServerClient::connect(
      {.port = endpoint->port, .token = endpoint->token, .client_name = start.client_name});
  if (!client) {
    std::ignore = runners.stop_runner(runner_id);
    std::ignore = service.revoke_run_credential(credential.credential_id);
    return std::unexpected(client.error());
  }
  return Started{std::move(runner_id), std::move(credential), std::move(*client)};
}

}  // namespace

RunnerHandle::RunnerHandle(remote::Runners& runners, RunService& service, std::string runner_id,
                           RunCredential credential, std::unique_ptr<AppServerClient> client,
                           std::string runtime_cwd)
    : runners_(runners),
      service_(service),
      runner_id_(std::move(runner_id)),
      credential_(std::move(credential)),
      client_(std::move(client)),
      runtime_cwd_(std::move(runtime_cwd)) {}

RunnerHandle::~RunnerHandle() {
  std::ignore = stop();
}

Result<std::unique_ptr<RunnerHandle>> RunnerHandle::start(remote::Runners& runners,
                                                          RunService& service,
                                                          const RunnerStart& start) {
  Started started = TRY(start_runner(runners, service, start));
  return std::unique_ptr<RunnerHandle>(new RunnerHandle(
      runners, service, std::move(started.runner_id), std::move(started.credential),
      std::move(started.client), start.runtime_cwd));
}

std::expected<RunResult, RunFailure> RunnerHandle::run_turn(const std::string& prompt,
                                                            RunOptions options,
                                                            Duration time_limit) {
  options.fail_on_close = true;
  options.time_limit = time_limit;
  return client_->run_turn(prompt, std::move(options));
}

Result<> RunnerHandle::ping(Duration time_limit) {
  auto answer = client_->request("fs/getMetadata",
                                 json::Value(json::Object{{"path", runtime_cwd_}}), time_limit);
  if (!answer && answer.error().message == "fs/getMetadata timeout") {
    return fail("app-server liveness probe timeout");
  }
  // Any answer, an error included, shows that the app-server is alive.
  return {};
}

Result<> RunnerHandle::stop() {
  std::lock_guard lock(stop_mutex_);
  if (stopped_) return *stopped_;
  client_->close();
  stopped_ = runners_.stop_runner(runner_id_);
  std::ignore = service_.revoke_run_credential(credential_.credential_id);
  return *stopped_;
}

std::string probe_codex_ownership(remote::Runners& runners, RunService& service,
                                  const std::string& codex_thread_id, const RunnerStart& start,
                                  Duration step_limit) {
  RunnerStart probe = start;
  probe.client_name = "pelmora-tessary-probe";
  probe.runner_prefix = "ownership-probe-";
  auto started = start_runner(runners, service, probe);
  if (!started) {
    log("tessary", "ownership probe runner start failed: {}", started.error().message);
    return "unknown";
  }
  std::string answer = "unknown";
  const auto ready = started->client->initialize(
      json::Value(json::Object{{"experimentalApi", false}}), step_limit);
  std::string failure;
  if (!ready) {
    failure = ready.error().message;
  } else {
    RunOptions options{.cwd = start.runtime_cwd};
    const auto resumed = started->client->resume_thread(codex_thread_id, options, step_limit);
    if (resumed) {
      answer = "idle";
    } else {
      failure = resumed.error().message;
    }
  }
  if (!failure.empty()) {
    if (failure.ends_with(" timeout")) failure = "ownership probe timeout";
    if (is_writer_error(failure)) {
      answer = "local_external";
    } else {
      log("tessary", "ownership probe failed: {}", failure);
    }
  }
  started->client->close();
  if (auto stopped = runners.stop_runner(started->runner_id); !stopped) {
    log("tessary", "ownership probe runner stop failed: {}", stopped.error().message);
    answer = "unknown";
  }
  std::ignore = service.revoke_run_credential(started->credential.credential_id);
  return answer;
}

}  // namespace pelmora::tessary::runtime
