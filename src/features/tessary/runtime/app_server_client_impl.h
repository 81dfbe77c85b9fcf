#pragma once

// What the parts of the app-server client share: the connection's state behind the client, and
// how they read Codex's messages. The transport and JSON-RPC, the thread and turn requests, and
// the approvals each have a file of their own.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/owned_threads.h"
#include "core/json/value.h"
#include "core/net/event_loop.h"
#include "core/net/websocket_client.h"
#include "features/tessary/runtime/app_server_client.h"

namespace pelmora::tessary::runtime {

// Codex's fields: a text only where it is one, and an absent option as null.
inline std::string text_of(const json::Value& value) {
  return std::string(value.as_string().value_or(""));
}

inline std::optional<std::string> optional_text(const json::Value& value) {
  if (auto text = value.as_string(); text && !text->empty()) return std::string(*text);
  return std::nullopt;
}

inline json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

struct AppServerClient::Impl {
  using Answer = std::expected<json::Value, RpcFailure>;

  Options options;
  net::EventLoop loop{"codex-runner"};
  // Touched only on the loop.
  std::optional<net::WebSocketClient> socket;
  std::deque<std::string> outgoing;
  bool writing = false;

  std::mutex mutex;
  bool closing = false;
  bool transport_closed = false;
  std::pair<int, std::string> close_status;
  std::int64_t next_id = 1;
  std::map<std::int64_t, std::promise<Answer>> pending;
  int next_handler = 0;
  std::map<std::string, std::map<int, NotificationHandler>> handlers;
  std::map<std::string, ServerRequestHandler> server_handlers;
  std::map<int, std::function<void(int, const std::string&)>> close_listeners;
  std::optional<std::shared_future<Answer>> ready;

  // The current run's thread and turn, for `interrupt`, and whether Codex has said the turn runs
  // ("turn/started"): until then it refuses to interrupt it.
  std::optional<std::string> run_thread;
  std::optional<std::string> run_turn;
  bool run_turn_started = false;
  bool interrupt_held = false;

  std::mutex jobs_mutex;
  std::condition_variable jobs_ready;
  std::deque<std::move_only_function<void()>> jobs;
  bool jobs_done = false;
  std::jthread dispatcher;
  // Codex's requests, each answered on a thread of its own, and the interrupts being sent.
  OwnedThreads request_threads;

  explicit Impl(Options o);

  // Notifications reach their handlers in order, on the dispatch thread.
  void dispatch();
  void queue_job(std::move_only_function<void()> job);
  // Loop side.
  void send_frame(std::string frame);
  Task<> write_all();
  Task<> read_all();
  void handle_frame(const std::string& frame);
  void answer_server_request(const json::Value& id, const std::string& method,
                             const json::Value& params);
  void on_closed(std::pair<int, std::string> status);
  Task<Result<>> open();
  Task<> close_socket(std::shared_ptr<std::promise<void>> done);
  /// Ends whatever still waits on the connection and lets it unwind before the loop stops.
  Task<> drop_socket();
};

}  // namespace pelmora::tessary::runtime
