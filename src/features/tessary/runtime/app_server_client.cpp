#include "features/tessary/runtime/app_server_client.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/json/json.h"
#include "core/net/event_loop.h"
#include "core/net/percent_encoding.h"
#include "core/net/websocket_client.h"
#include "features/tessary/runtime/normalize.h"

namespace pelmora::tessary::runtime {
namespace {

namespace asio = boost::asio;
using json::Array;
using json::Object;
using json::Value;

constexpr int kFailedAnswerCode = -32000;
constexpr auto kTurnEndAfterIdle = std::chrono::seconds(2);
constexpr int kInterruptAttempts = 5;

std::string text_of(const Value& value) {
  return std::string(value.as_string().value_or(""));
}

std::optional<std::string> optional_text(const Value& value) {
  if (auto text = value.as_string(); text && !text->empty()) return std::string(*text);
  return std::nullopt;
}

Value text_or_null(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

std::vector<std::string> patch_files(const Value& params) {
  std::vector<std::string> files;
  for (const char* key : {"fileChanges", "changes"}) {
    const Value& changes = params[key];
    if (const auto* list = changes.as_array()) {
      for (const auto& change : *list) {
        if (auto path = text_of(change["path"]); !path.empty())
          files.push_back(last_path_part(path));
      }
    } else if (const auto* keyed = changes.as_object()) {
      for (const auto& [path, _] : *keyed) files.push_back(last_path_part(path));
    }
    if (!files.empty()) break;
  }
  return files;
}

bool is_approval_method(std::string_view method) {
  return method == "execCommandApproval" || method == "item/commandExecution/requestApproval" ||
         method == "applyPatchApproval" || method == "item/fileChange/requestApproval" ||
         method == "item/permissions/requestApproval" || method == "item/tool/requestUserInput";
}

}  // namespace

std::optional<ApprovalRequest> approval_request_of(std::string_view method, const Value& params) {
  ApprovalRequest request{.raw = params};
  if (method == "execCommandApproval" || method == "item/commandExecution/requestApproval") {
    // The older method sends the parts, the newer one the command line as one string.
    if (const auto* parts = params["command"].as_array()) {
      for (const auto& part : *parts) request.command.push_back(text_of(part));
    } else if (auto line = optional_text(params["command"])) {
      request.command.push_back(*line);
    }
    std::string joined;
    for (const auto& part : request.command) joined += (joined.empty() ? "" : " ") + part;
    request.kind = "exec";
    request.summary = trim(joined).empty() ? std::string("运行一条命令")
                                           : "运行命令：" + truncate_with_ellipsis(joined, 80);
    request.cwd = optional_text(params["cwd"]);
    request.reason = optional_text(params["reason"]);
    return request;
  }
  if (method == "applyPatchApproval" || method == "item/fileChange/requestApproval") {
    request.kind = "patch";
    request.files = patch_files(params);
    request.reason = optional_text(params["reason"]);
    if (!request.files.empty()) {
      std::string names;
      for (const auto& file : request.files) names += (names.empty() ? "" : "、") + file;
      request.summary = fmt::format("修改 {} 个文件（{}）", request.files.size(),
                                    truncate_with_ellipsis(names, 40));
    } else if (auto root = optional_text(params["grantRoot"])) {
      request.summary = "允许写入 " + last_path_part(*root);
    } else {
      request.summary = "修改文件";
    }
    return request;
  }
  if (method == "item/permissions/requestApproval") {
    request.kind = "permission";
    request.summary = optional_text(params["summary"]).value_or("请求额外权限");
    request.reason = optional_text(params["reason"]);
    return request;
  }
  if (method == "item/tool/requestUserInput") {
    request.kind = "tool-input";
    request.summary = optional_text(params["prompt"])
                          .value_or(optional_text(params["summary"]).value_or("需要你补充信息"));
    return request;
  }
  return std::nullopt;
}

Value approval_answer(std::string_view method, const Value& params, bool approved) {
  if (method == "execCommandApproval" || method == "applyPatchApproval") {
    return Value(Object{{"decision", approved ? "approved" : "denied"}});
  }
  if (method == "item/commandExecution/requestApproval" ||
      method == "item/fileChange/requestApproval") {
    return Value(Object{{"decision", approved ? "accept" : "decline"}});
  }
  if (method == "item/permissions/requestApproval") {
    Object granted;
    if (approved) {
      for (const char* key : {"network", "fileSystem"}) {
        if (const Value* entry = params["permissions"].find(key)) granted[key] = *entry;
      }
    }
    return Value(Object{{"permissions", std::move(granted)}, {"scope", "turn"}});
  }
  return Value(Object{{"answers", Object{}}});
}

Result<Value> default_server_answer(std::string_view method) {
  if (method == "currentTime/read") {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return Value(Object{{"currentTimeAt", static_cast<std::int64_t>(now.count())}});
  }
  if (method == "mcpServer/elicitation/request") {
    return Value(Object{{"action", "decline"}, {"content", nullptr}, {"_meta", nullptr}});
  }
  if (method == "item/tool/call") {
    return Value(Object{
        {"success", false},
        {"contentItems", Array{Value(Object{{"type", "inputText"},
                                            {"text", "手机端暂不支持这个客户端工具调用。"}})}}});
  }
  if (method == "attestation/generate") return Value(Object{{"token", ""}});
  if (is_approval_method(method)) return approval_answer(method, Value(), false);
  return fail("unsupported server request: " + std::string(method));
}

bool is_writer_error(std::string_view message) {
  return to_ascii_lower(message).find("active writer") != std::string::npos;
}

struct AppServerClient::Impl {
  using Answer = std::expected<Value, RpcFailure>;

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

  // The current run's thread and turn, for `interrupt`.
  std::optional<std::string> run_thread;
  std::optional<std::string> run_turn;
  bool interrupt_held = false;

  std::mutex jobs_mutex;
  std::condition_variable jobs_ready;
  std::deque<std::move_only_function<void()>> jobs;
  bool jobs_done = false;
  std::jthread dispatcher;
  std::mutex requests_mutex;
  std::vector<std::jthread> request_threads;

  explicit Impl(Options o) : options(std::move(o)) {
    dispatcher = std::jthread([this] { dispatch(); });
  }

  void dispatch() {
    for (;;) {
      std::move_only_function<void()> job;
      {
        std::unique_lock lock(jobs_mutex);
        jobs_ready.wait(lock, [&] { return jobs_done || !jobs.empty(); });
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }

  void queue_job(std::move_only_function<void()> job) {
    {
      std::lock_guard lock(jobs_mutex);
      jobs.push_back(std::move(job));
    }
    jobs_ready.notify_one();
  }

  // Loop side.
  void send_frame(std::string frame) {
    loop.post([this, frame = std::move(frame)]() mutable {
      outgoing.push_back(std::move(frame));
      if (writing || !socket) return;
      writing = true;
      loop.spawn(write_all());
    });
  }

  Task<> write_all() {
    while (!outgoing.empty() && socket) {
      const std::string frame = std::move(outgoing.front());
      outgoing.pop_front();
      if (!co_await socket->write(frame, true)) break;
    }
    writing = false;
  }

  Task<> read_all() {
    while (socket) {
      auto message = co_await socket->read();
      if (!message) break;
      handle_frame(message->data);
    }
    const auto status = socket ? socket->close_status() : std::pair<int, std::string>{0, ""};
    on_closed(status);
  }

  void handle_frame(const std::string& frame) {
    auto parsed = json::parse<Value>(frame);
    if (!parsed || !parsed->as_object()) return;
    const Value& message = *parsed;
    const Value* id = message.find("id");
    const Value* method = message.find("method");
    const bool has_id = id && !id->is_null();
    if (has_id && !method) {
      const auto number = id->as_i64();
      if (!number) return;
      std::lock_guard lock(mutex);
      const auto waiting = pending.find(*number);
      if (waiting == pending.end()) return;
      if (const Value* error = message.find("error"); error && !error->is_null()) {
        const std::string text = optional_text((*error)["message"]).value_or("app-server error");
        waiting->second.set_value(std::unexpected(RpcFailure{text, *error}));
      } else {
        waiting->second.set_value(message["result"]);
      }
      pending.erase(waiting);
      return;
    }
    if (!method || !method->as_string()) return;
    const std::string name(*method->as_string());
    const Value params = message["params"];
    if (has_id) {
      answer_server_request(*id, name, params);
      return;
    }
    queue_job([this, name, params] {
      std::vector<NotificationHandler> called;
      {
        std::lock_guard lock(mutex);
        for (const auto* key : {name.c_str(), "*"}) {
          if (auto found = handlers.find(key); found != handlers.end()) {
            for (const auto& [_, handler] : found->second) called.push_back(handler);
          }
        }
      }
      for (const auto& handler : called) handler(name, params);
    });
  }

  void answer_server_request(const Value& id, const std::string& method, const Value& params) {
    ServerRequestHandler handler;
    {
      std::lock_guard lock(mutex);
      if (auto found = server_handlers.find(method); found != server_handlers.end()) {
        handler = found->second;
      }
    }
    std::lock_guard lock(requests_mutex);
    request_threads.emplace_back([this, id, method, params, handler] {
      const Result<Value> answer = handler ? handler(params) : default_server_answer(method);
      Object frame{{"jsonrpc", "2.0"}, {"id", id}};
      if (answer) {
        frame["result"] = *answer;
      } else {
        frame["error"] = Object{{"code", kFailedAnswerCode}, {"message", answer.error().message}};
      }
      send_frame(json::to_text(Value(std::move(frame))));
    });
  }

  void on_closed(std::pair<int, std::string> status) {
    std::map<std::int64_t, std::promise<Answer>> failed;
    std::vector<std::function<void(int, const std::string&)>> listeners;
    {
      std::lock_guard lock(mutex);
      if (transport_closed) return;
      transport_closed = true;
      close_status = status;
      failed.swap(pending);
      ready.reset();
      for (const auto& [_, listener] : close_listeners) listeners.push_back(listener);
    }
    // Nothing can answer a request on a closed connection, whatever its close code: a client
    // serves one runner and never reconnects.
    std::string text = fmt::format("transport closed ({}", status.first);
    if (!status.second.empty()) text += " " + status.second;
    text += ")";
    for (auto& [_, promise] : failed) promise.set_value(std::unexpected(RpcFailure{text, Value()}));
    queue_job([listeners, status] {
      for (const auto& listener : listeners) listener(status.first, status.second);
    });
  }

  Task<Result<>> open() {
    auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket raw(executor);
    boost::system::error_code error;
    co_await raw.async_connect({asio::ip::address_v4::loopback(), options.port},
                               asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return fail("连接任务程序失败：" + error.message());
    auto upgraded = co_await net::WebSocketClient::upgrade(
        std::move(raw), {.url = fmt::format("ws://127.0.0.1:{}/{}", options.port,
                                            net::percent_encode(options.token)),
                         .headers = {{"Origin", "pelmora://localhost"}}});
    if (!upgraded) co_return std::unexpected(upgraded.error());
    socket.emplace(std::move(*upgraded));
    loop.spawn(read_all());
    co_return Result<>{};
  }

  Task<> close_socket(std::shared_ptr<std::promise<void>> done) {
    if (socket) co_await socket->close();
    done->set_value();
  }

  /// Ends whatever still waits on the connection and lets it unwind before the loop stops.
  Task<> drop_socket() {
    if (socket) socket->drop();
    auto executor = co_await asio::this_coro::executor;
    for (int round = 0; round < 8; ++round) co_await asio::post(executor, asio::use_awaitable);
  }
};

AppServerClient::AppServerClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AppServerClient::~AppServerClient() {
  close();
}

Result<std::unique_ptr<AppServerClient>> AppServerClient::connect(Options options) {
  auto impl = std::make_unique<Impl>(options);
  const auto give_up = std::chrono::steady_clock::now() + options.connect_timeout;
  Result<> opened = fail("连接任务程序失败");
  while (true) {
    opened = impl->loop.run(impl->open());
    if (opened || std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!opened) {
    impl->loop.stop();
    {
      std::lock_guard lock(impl->jobs_mutex);
      impl->jobs_done = true;
    }
    impl->jobs_ready.notify_all();
    return std::unexpected(opened.error());
  }
  return std::unique_ptr<AppServerClient>(new AppServerClient(std::move(impl)));
}

void AppServerClient::close() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.closing) return;
    impl.closing = true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto closed = done->get_future();
  impl.loop.spawn(impl.close_socket(done));
  closed.wait_for(std::chrono::seconds(2));
  impl.loop.run(impl.drop_socket());
  impl.loop.stop();
  impl.on_closed({1000, ""});
  {
    std::lock_guard lock(impl.jobs_mutex);
    impl.jobs_done = true;
  }
  impl.jobs_ready.notify_all();
  if (impl.dispatcher.joinable() && impl.dispatcher.get_id() != std::this_thread::get_id()) {
    impl.dispatcher.join();
  }
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(impl.requests_mutex);
    threads.swap(impl.request_threads);
  }
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
  }
}

std::expected<Value, RpcFailure> AppServerClient::request(const std::string& method,
                                                          std::optional<Value> params,
                                                          std::optional<Duration> time_limit) {
  Impl& impl = *impl_;
  std::future<Impl::Answer> answer;
  std::int64_t id = 0;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.transport_closed) {
      std::string text = fmt::format("transport closed ({}", impl.close_status.first);
      if (!impl.close_status.second.empty()) text += " " + impl.close_status.second;
      return std::unexpected(RpcFailure{text + ")", Value()});
    }
    id = impl.next_id++;
    answer = impl.pending[id].get_future();
  }
  Object frame{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (params) frame["params"] = std::move(*params);
  impl.send_frame(json::to_text(Value(std::move(frame))));
  if (time_limit && answer.wait_for(*time_limit) != std::future_status::ready) {
    std::lock_guard lock(impl.mutex);
    impl.pending.erase(id);
    return std::unexpected(RpcFailure{method + " timeout", Value()});
  }
  return answer.get();
}

void AppServerClient::notify(const std::string& method, std::optional<Value> params) {
  Object frame{{"jsonrpc", "2.0"}, {"method", method}, {"params", params.value_or(Object{})}};
  impl_->send_frame(json::to_text(Value(std::move(frame))));
}

std::function<void()> AppServerClient::on(const std::string& method, NotificationHandler handler) {
  Impl& impl = *impl_;
  std::lock_guard lock(impl.mutex);
  const int key = impl.next_handler++;
  impl.handlers[method][key] = std::move(handler);
  return [&impl, method, key] {
    std::lock_guard lock(impl.mutex);
    impl.handlers[method].erase(key);
  };
}

void AppServerClient::on_server_request(const std::string& method, ServerRequestHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->server_handlers[method] = std::move(handler);
}

std::function<void()> AppServerClient::on_transport_close(
    std::function<void(int, const std::string&)> listener) {
  Impl& impl = *impl_;
  std::lock_guard lock(impl.mutex);
  const int key = impl.next_handler++;
  impl.close_listeners[key] = std::move(listener);
  return [&impl, key] {
    std::lock_guard lock(impl.mutex);
    impl.close_listeners.erase(key);
  };
}

std::expected<Value, RpcFailure> AppServerClient::initialize(Value capabilities,
                                                             std::optional<Duration> time_limit) {
  Impl& impl = *impl_;
  std::shared_future<Impl::Answer> shared;
  std::optional<std::promise<Impl::Answer>> mine;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.ready) {
      shared = *impl.ready;
    } else {
      mine.emplace();
      shared = mine->get_future().share();
      impl.ready = shared;
    }
  }
  if (mine) {
    auto answer =
        request("initialize",
                Value(Object{{"clientInfo", Object{{"name", impl.options.client_name},
                                                   {"version", impl.options.client_version}}},
                             {"capabilities", std::move(capabilities)}}),
                time_limit);
    if (answer) notify("initialized");
    if (!answer) {
      std::lock_guard lock(impl.mutex);
      impl.ready.reset();  // The next call starts afresh.
    }
    mine->set_value(answer);
  }
  return shared.get();
}

Result<std::string> AppServerClient::start_thread(const RunOptions& options) {
  auto answer = request("thread/start",
                        Value(Object{{"cwd", text_or_null(options.cwd)},
                                     {"model", text_or_null(options.model)},
                                     {"modelProvider", text_or_null(options.model_provider)},
                                     {"approvalPolicy", text_or_null(options.approval_policy)},
                                     {"sandbox", text_or_null(options.sandbox)}}));
  if (!answer) return fail(answer.error().message);
  const Value& thread = answer->find("thread") ? (*answer)["thread"] : *answer;
  for (const char* key : {"id", "threadId", "thread_id"}) {
    if (auto id = optional_text(thread[key])) return *id;
  }
  return fail("thread/start 未返回 thread id");
}

std::expected<Value, RpcFailure> AppServerClient::resume_thread(
    const std::string& thread_id, const RunOptions& options, std::optional<Duration> time_limit) {
  return request("thread/resume",
                 Value(Object{{"threadId", thread_id},
                              {"cwd", text_or_null(options.cwd)},
                              {"model", text_or_null(options.model)},
                              {"modelProvider", text_or_null(options.model_provider)},
                              {"sandbox", text_or_null(options.sandbox)}}),
                 time_limit);
}

Result<std::string> AppServerClient::fork_thread(const std::string& thread_id) {
  auto answer = request("thread/fork", Value(Object{{"threadId", thread_id}}));
  if (!answer) return fail(answer.error().message);
  for (const std::string& candidate : {text_of((*answer)["thread"]["id"]),
                                       text_of((*answer)["threadId"]), text_of((*answer)["id"])}) {
    if (!trim(candidate).empty()) return candidate;
  }
  return fail("thread/fork 未返回新的 threadId");
}

void AppServerClient::interrupt() {
  Impl& impl = *impl_;
  std::optional<std::pair<std::string, std::string>> target;
  {
    std::lock_guard lock(impl.mutex);
    // Before Codex named the turn (or before the run got to its thread), the interrupt is held
    // for the turn to come.
    if (!impl.run_thread || !impl.run_turn) {
      impl.interrupt_held = true;
      return;
    }
    target.emplace(*impl.run_thread, *impl.run_turn);
  }
  // The turn's end comes as a notification. Codex may refuse an interrupt that comes the moment
  // the turn starts, before the turn runs: then it is asked again while the turn is current.
  std::lock_guard lock(impl.requests_mutex);
  impl.request_threads.emplace_back([this, &impl, target = *target] {
    const Value params(Object{{"threadId", target.first}, {"turnId", target.second}});
    for (int attempt = 0; attempt < kInterruptAttempts; ++attempt) {
      auto answer = request("turn/interrupt", params, std::chrono::seconds(5));
      if (answer) return;
      log("tessary", "turn/interrupt refused: {}", answer.error().message);
      if (answer.error().message.starts_with("transport closed")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::lock_guard current(impl.mutex);
      if (impl.run_turn != target.second) return;
    }
  });
}

std::expected<RunResult, RunFailure> AppServerClient::run_turn(const std::string& prompt,
                                                               RunOptions options) {
  Impl& impl = *impl_;
  if (auto ready = initialize(Value(Object{{"experimentalApi", false}})); !ready) {
    return std::unexpected(RunFailure{ready.error().message, ""});
  }
  std::string thread_id;
  if (options.thread_id && !trim(*options.thread_id).empty()) {
    auto resumed = resume_thread(*options.thread_id, options);
    if (!resumed) return std::unexpected(RunFailure{resumed.error().message, ""});
    thread_id = *options.thread_id;
  } else {
    auto started = start_thread(options);
    if (!started) return std::unexpected(RunFailure{started.error().message, ""});
    thread_id = *started;
  }
  if (options.on_thread_started) options.on_thread_started(thread_id);

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool turn_started = false;
    /// The thread went idle after the turn started: the turn is over, and how it ended follows.
    bool idle = false;
    std::optional<std::expected<void, RunFailure>> outcome;
    std::string deltas;
    std::optional<std::string> final_text;
    std::vector<std::string> images;
    bool interrupted = false;
  };
  auto state = std::make_shared<State>();
  const auto finish = [state](std::expected<void, RunFailure> outcome, bool interrupted = false) {
    std::lock_guard lock(state->mutex);
    if (state->outcome) return;
    state->outcome = std::move(outcome);
    if (interrupted) state->interrupted = true;
    state->changed.notify_all();
  };
  const auto for_this_thread = [thread_id](const Value& params) {
    auto named = optional_text(params["threadId"]);
    return !named || *named == thread_id;
  };
  const auto learn_turn = [&impl](const Value& turn) {
    auto id = optional_text(turn["id"]);
    if (!id) return false;
    std::lock_guard lock(impl.mutex);
    impl.run_turn = *id;
    const bool held = impl.interrupt_held;
    impl.interrupt_held = false;
    return held;
  };
  {
    std::lock_guard lock(impl.mutex);
    impl.run_thread = thread_id;
    impl.run_turn.reset();
  }

  std::vector<std::function<void()>> unsubscribe;
  unsubscribe.push_back(on("item/agentMessage/delta", [state](const auto&, const Value& p) {
    std::lock_guard lock(state->mutex);
    state->deltas += optional_text(p["delta"]).value_or(text_of(p["text"]));
  }));
  unsubscribe.push_back(on("item/completed", [state](const auto&, const Value& p) {
    const Value& item = p["item"];
    const std::string type = optional_text(item["itemType"]).value_or(text_of(item["type"]));
    std::lock_guard lock(state->mutex);
    if (text_of(item["type"]) == "agentMessage") state->final_text = text_of(item["text"]);
    if (type == "imageGeneration") {
      if (auto result = optional_text(item["result"])) state->images.push_back(*result);
    }
  }));
  unsubscribe.push_back(
      on("turn/started", [this, state, for_this_thread, learn_turn](const auto&, const Value& p) {
        if (!for_this_thread(p)) return;
        {
          std::lock_guard lock(state->mutex);
          state->turn_started = true;
        }
        if (learn_turn(p["turn"])) interrupt();
      }));
  unsubscribe.push_back(
      on("turn/completed", [finish, for_this_thread](const auto&, const Value& p) {
        if (!for_this_thread(p)) return;
        // Codex ends every turn with this notification; its status says how it ended.
        const std::string status = text_of(p["turn"]["status"]);
        if (status == "failed") {
          finish(std::unexpected(RunFailure{
              optional_text(p["turn"]["error"]["message"]).value_or("Codex 执行出错"), ""}));
        } else {
          finish({}, status == "interrupted");
        }
      }));
  unsubscribe.push_back(on("thread/status/changed", [state, for_this_thread](const auto&,
                                                                             const Value& p) {
    if (!for_this_thread(p)) return;
    const std::string status = optional_text(p["status"]["type"]).value_or(text_of(p["status"]));
    if (status != "idle") return;
    std::lock_guard lock(state->mutex);
    if (!state->turn_started) return;
    state->idle = true;
    state->changed.notify_all();
  }));
  unsubscribe.push_back(on("error", [finish, for_this_thread](const auto&, const Value& p) {
    if (!for_this_thread(p)) return;
    // Codex retries on its own and says so; only the error it gives up on ends the run.
    if (p["willRetry"].as_bool().value_or(false)) return;
    const std::string message =
        optional_text(p["message"])
            .value_or(optional_text(p["error"]["message"]).value_or("Codex 执行出错"));
    finish(std::unexpected(RunFailure{message, ""}));
  }));
  if (options.fail_on_close) {
    unsubscribe.push_back(on_transport_close([finish](int code, const std::string& reason) {
      std::string text = fmt::format("连接已断开 ({}", code);
      if (!reason.empty()) text += " " + reason;
      finish(std::unexpected(RunFailure{text + ")", "transport_closed"}));
    }));
  }

  Array input;
  for (const auto& path : options.image_paths) {
    input.emplace_back(Object{{"type", "localImage"}, {"path", path}});
  }
  input.emplace_back(Object{{"type", "text"}, {"text", prompt}, {"text_elements", Array{}}});
  const auto deadline = options.time_limit
                            ? std::optional(std::chrono::steady_clock::now() + *options.time_limit)
                            : std::nullopt;
  auto submitted =
      request("turn/start", Value(Object{{"threadId", thread_id},
                                         {"model", text_or_null(options.model)},
                                         {"effort", text_or_null(options.effort)},
                                         {"approvalPolicy", text_or_null(options.approval_policy)},
                                         {"input", std::move(input)}}));
  if (!submitted) {
    finish(std::unexpected(RunFailure{submitted.error().message, ""}));
  } else {
    if (learn_turn((*submitted)["turn"])) interrupt();
    if (options.on_turn_submitted) {
      if (auto taken = options.on_turn_submitted(); !taken) {
        finish(std::unexpected(RunFailure{taken.error().message, ""}));
      }
    }
  }

  std::unique_lock lock(state->mutex);
  const auto over = [&] { return state->outcome.has_value() || state->idle; };
  if (deadline && !state->changed.wait_until(lock, *deadline, over)) {
    state->interrupted = true;
    lock.unlock();
    interrupt();
    lock.lock();
    if (!state->changed.wait_for(lock, options.interrupt_grace, over)) {
      state->outcome =
          std::unexpected(RunFailure{"任务超过时长上限，且未能及时收尾", "turn_timeout"});
    }
  } else if (!deadline) {
    state->changed.wait(lock, over);
  }
  // Codex may tell of the idle thread before the turn's own end, which says how it ended.
  if (!state->outcome && !state->changed.wait_for(lock, kTurnEndAfterIdle,
                                                  [&] { return state->outcome.has_value(); })) {
    state->outcome.emplace();
  }
  auto outcome = *state->outcome;
  RunResult result{.text = state->final_text.value_or(std::string(trim(state->deltas))),
                   .thread_id = thread_id,
                   .interrupted = state->interrupted,
                   .images = state->images};
  lock.unlock();
  for (const auto& drop : unsubscribe) drop();
  {
    std::lock_guard impl_lock(impl.mutex);
    impl.run_thread.reset();
    impl.run_turn.reset();
    impl.interrupt_held = false;
  }
  if (!outcome) return std::unexpected(outcome.error());
  return result;
}

void AppServerClient::flush_notifications() {
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  {
    std::lock_guard lock(impl_->jobs_mutex);
    if (impl_->jobs_done) return;
    impl_->jobs.push_back([reached] { reached->set_value(); });
  }
  impl_->jobs_ready.notify_one();
  done.wait();
}

std::function<void()> AppServerClient::on_normalized(std::function<void(const Value&)> listener) {
  return on("*", [listener = std::move(listener)](const std::string& method, const Value& params) {
    if (auto item = normalize_codex_event(method, params)) listener(*item);
  });
}

void AppServerClient::on_approval(std::function<bool(const ApprovalRequest&)> decide) {
  for (const char* method : {"execCommandApproval", "item/commandExecution/requestApproval",
                             "applyPatchApproval", "item/fileChange/requestApproval",
                             "item/permissions/requestApproval", "item/tool/requestUserInput"}) {
    on_server_request(method,
                      [method = std::string(method), decide](const Value& params) -> Result<Value> {
                        const auto request = approval_request_of(method, params);
                        const bool approved = request && decide(*request);
                        return approval_answer(method, params, approved);
                      });
  }
}

}  // namespace pelmora::tessary::runtime
