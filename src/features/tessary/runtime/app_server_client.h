#pragma once

// A JSON-RPC 2.0 client of one Codex app-server over its local WebSocket: it starts or resumes
// the Codex thread, submits the turn, answers Codex's own requests (approvals, tool calls, the
// time) and passes every notification on. The socket lives on an event loop of the client's own;
// notifications reach their handlers in order on one dispatch thread, and each request from
// Codex is answered on a thread of its own, so that an approval may wait for the phone.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "core/base/time.h"
#include "core/json/value.h"

namespace pelmora::tessary::runtime {

/// What the approval handler is asked to decide.
struct ApprovalRequest {
  /// "exec", "patch", "permission" or "tool-input".
  std::string kind;
  std::string summary;
  std::vector<std::string> command;
  std::optional<std::string> cwd;
  std::vector<std::string> files;
  std::optional<std::string> reason;
  json::Value raw;
};

/// The approval request for one of Codex's six approval methods; none for any other method.
std::optional<ApprovalRequest> approval_request_of(std::string_view method,
                                                   const json::Value& params);
/// Codex's answer to an approval request once `approved` is known.
json::Value approval_answer(std::string_view method, const json::Value& params, bool approved);
/// The answer to a request from Codex that no handler takes; a failure for unknown methods.
Result<json::Value> default_server_answer(std::string_view method);

/// A failed request: the text of the JSON-RPC error, the whole error kept.
struct RpcFailure {
  std::string message;
  json::Value error;
};

struct RunResult {
  std::string text;
  std::string thread_id;
  bool interrupted = false;
  std::vector<std::string> images;
};

struct RunOptions {
  std::optional<std::string> thread_id;
  std::optional<std::string> cwd;
  std::optional<std::string> model;
  std::optional<std::string> model_provider;
  std::optional<std::string> effort;
  std::optional<std::string> approval_policy;
  std::optional<std::string> sandbox;
  std::vector<std::string> image_paths;
  std::optional<Duration> time_limit;
  Duration interrupt_grace = std::chrono::seconds(10);
  bool fail_on_close = false;
  std::function<void(const std::string& thread_id)> on_thread_started;
  /// After Codex took the turn; a failure here fails the run.
  std::function<Result<>()> on_turn_submitted;
};

/// A failed run carries a code where the caller needs one: "turn_timeout", "transport_closed".
struct RunFailure {
  std::string message;
  std::string code;
};

class AppServerClient {
 public:
  struct Options {
    std::uint16_t port = 0;
    /// The endpoint's access token, the URL's path.
    std::string token;
    std::string client_name = "pelmora-tessary";
    std::string client_version = "1.0.0";
    /// How long to keep trying while the app-server comes up.
    Duration connect_timeout = std::chrono::minutes(1);
  };

  static Result<std::unique_ptr<AppServerClient>> connect(Options options);
  /// Closes.
  ~AppServerClient();

  /// Resolves with the response's `result`; a failed one carries its error. Without a time limit
  /// it waits until an answer or the close of the connection.
  std::expected<json::Value, RpcFailure> request(const std::string& method,
                                                 std::optional<json::Value> params,
                                                 std::optional<Duration> time_limit = {});
  void notify(const std::string& method, std::optional<json::Value> params = {});

  using NotificationHandler = std::function<void(const std::string& method, const json::Value&)>;
  /// "*" receives every notification, after the method's own handlers. Gives the unsubscribe.
  std::function<void()> on(const std::string& method, NotificationHandler handler);
  using ServerRequestHandler = std::function<Result<json::Value>(const json::Value& params)>;
  void on_server_request(const std::string& method, ServerRequestHandler handler);
  /// Told the close code (0 when none) and reason once the connection ends.
  std::function<void()> on_transport_close(std::function<void(int, const std::string&)> listener);

  /// Once per client; later calls share the first result.
  std::expected<json::Value, RpcFailure> initialize(json::Value capabilities,
                                                    std::optional<Duration> time_limit = {});
  Result<std::string> start_thread(const RunOptions& options);
  std::expected<json::Value, RpcFailure> resume_thread(const std::string& thread_id,
                                                       const RunOptions& options,
                                                       std::optional<Duration> time_limit = {});
  Result<std::string> fork_thread(const std::string& thread_id);

  std::expected<RunResult, RunFailure> run_turn(const std::string& prompt, RunOptions options);
  /// Interrupts the current run's turn. Codex needs the turn's id: a request made before Codex
  /// named the turn, or before the run began, is held and sent as soon as it does.
  void interrupt();

  /// Every notification, normalised, whenever that gives an item.
  std::function<void()> on_normalized(std::function<void(const json::Value&)> listener);
  /// Answers the six approval methods by asking `decide` for approval.
  void on_approval(std::function<bool(const ApprovalRequest&)> decide);

  /// Returns once every notification received so far has reached its handlers.
  void flush_notifications();

  /// Ends the connection; waiting requests fail. Safe to call more than once.
  void close();

  /// The threads kept for Codex's requests and for interrupts: those still at work, and those
  /// that ended since the last one began.
  std::size_t request_threads_kept() const;

  struct Impl;

 private:
  explicit AppServerClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

/// Whether a failure says that another process holds the Codex thread's writer.
bool is_writer_error(std::string_view message);

}  // namespace pelmora::tessary::runtime
