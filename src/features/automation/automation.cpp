/*
 * Runs a loopback HTTP endpoint through which a command line tool can query and operate the
 * desktop app. `start` binds a free port, publishes port and token in a file and fills the slot
 * with a `Controller`; a stop empties the slot and settles what is open. `handle` answers a call
 * on a worker thread or passes it to the UI, which must claim and then complete it before a
 * deadline. Where two locks are held, `slot_mutex_` is taken before the controller's
 * `pending_mutex` or `tasks_mutex`.
 */
#include "features/automation/automation.h"

#include <algorithm>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "core/net/body_stream.h"
#include "core/net/http_server.h"
#include "core/net/listener.h"
#include "core/platform/process.h"
#include "core/platform/threads.h"
#include "core/store/files.h"
#include "features/automation/local_failure.h"

namespace pelmora::automation {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr std::size_t kMaxBody = 16 * 1024;
constexpr std::size_t kMaxPending = 16;
constexpr std::size_t kMaxTasks = 32;
constexpr std::size_t kMaxCwd = 4096;
// Also bounds how long a watcher lingers after a stop, because it looks at `enabled` between
// waits.
constexpr auto kWatchInterval = 250ms;
constexpr auto kServerDrain = 5s;

constexpr std::string_view kUnauthorised = "本机访问未授权";
constexpr std::string_view kAccessClosed = "本机访问已关闭。";
constexpr std::string_view kRequestEnded =
    "本次请求已结束，未继续执行操作。请检查 Desktop 当前状态。";
constexpr std::string_view kInvalidTask = "任务信息无效";

// A receipt has either `result` or `error`. An operation that fails still goes out with status
// 200, so the caller has to look at the member and not at the status alone.
json::Value result_receipt(json::Value value) {
  return json::Object{{"result", std::move(value)}};
}
json::Value error_receipt(std::string_view text) {
  return json::Object{{"error", std::string(text)}};
}

/// The way back from the UI to one waiting call: one value, once.
class Reply : public std::enable_shared_from_this<Reply> {
 public:
  explicit Reply(const asio::any_io_executor& executor) : timer_(executor) {}

  /// False when the call no longer waits, or has its value.
  bool send(json::Value value) {
    const std::lock_guard lock(mutex_);
    // Both conditions are checked under the lock that `wait` takes to finish. So true means that
    // the waiting call will read this value, and false that it will not.
    if (!waiting_ || value_) return false;
    value_ = std::move(value);
    // The sender is usually on another thread, and a timer must not be used from two at once, so
    // the cancel is posted to the timer's executor. `self` keeps the object alive until then,
    // which requires that it is owned by a `shared_ptr`.
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
    return true;
  }

  /// On the executor given at construction. Nothing when the time ran out.
  Task<std::optional<json::Value>> wait(Duration limit) {
    {
      const std::lock_guard lock(mutex_);
      // The value may arrive before the wait begins; then no timer is needed.
      if (value_) {
        waiting_ = false;
        co_return value_;
      }
    }
    timer_.expires_after(limit);
    boost::system::error_code ignored;
    // Expiry and cancel both end the wait, and the error code would only tell them apart. What
    // counts is whether `value_` is set, so the code is ignored.
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    const std::lock_guard lock(mutex_);
    waiting_ = false;
    co_return value_;
  }

 private:
  std::mutex mutex_;
  bool waiting_ = true;
  std::optional<json::Value> value_;
  asio::steady_timer timer_;
};

// A call handed to the UI and not yet settled. `claimed` records that the UI has begun on it: an
// unclaimed call can be reported as cancelled, while the outcome of a claimed one is unknown if no
// answer comes.
struct Pending {
  std::string method;
  SteadyTime deadline;
  std::shared_ptr<Reply> reply;
  bool claimed = false;
};

/// Two random UUIDs: 72 characters that only the endpoint file tells.
std::string make_token() {
  return crypto::random_uuid() + crypto::random_uuid();
}

// Goes through all bytes even after a difference, so the time taken does not tell how much of the
// token was right. Only the length can end it early, and that is fixed at 79: "Bearer " and 72
// characters.
bool same_bytes(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t index = 0; index < given.size(); ++index) {
    difference |= static_cast<unsigned char>(given[index] ^ expected[index]);
  }
  return difference == 0;
}

bool is_visible_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

/// "application/json", or an application type with the "+json" suffix; parameters may follow.
bool is_json_content_type(std::optional<std::string_view> value) {
  if (!value) return false;
  // Whatever follows the first semicolon is ignored: "Application/JSON; charset=utf-8" becomes
  // "application/json".
  const std::string type = to_ascii_lower(trim(value->substr(0, value->find(';'))));
  const auto slash = type.find('/');
  if (slash == std::string::npos || type.substr(0, slash) != "application") return false;
  const std::string_view subtype = std::string_view(type).substr(slash + 1);
  // The size check demands something before the suffix: "problem+json" passes, "+json" alone does
  // not.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

Result<TaskInfo> read_task_info(const json::Value& params) {
  // Besides an object, the parameters may be an array of exactly pid, folder and command. An array
  // of another length goes on to the object reader.
  if (const auto* items = params.as_array(); items && items->size() == 3) {
    const auto pid = (*items)[0].as_u64();
    const auto cwd = (*items)[1].as_string();
    const auto command = (*items)[2].as_string();
    // The range is checked before the cast below, which would otherwise turn 4294967297 into pid
    // 1.
    if (!pid || !cwd || !command || *pid > UINT32_MAX) return fail(std::string(kInvalidTask));
    return TaskInfo{static_cast<std::uint32_t>(*pid), std::string(*cwd), std::string(*command)};
  }
  return or_fail(json::from_value<TaskInfo>(params), kInvalidTask);
}

// Process 0 and this program itself are refused, as watching them would make no sense. The folder
// must be absolute, because a relative one would be read against this program's own folder.
bool acceptable(const TaskInfo& task) {
  static constexpr std::string_view kCommands[] = {"CLI", "exec", "resume", "review", "app-server"};
  return task.pid != 0 && task.pid != platform::current_process_id() &&
         task.cwd.size() <= kMaxCwd && Path(task.cwd).is_absolute() &&
         std::ranges::find(kCommands, task.command) != std::end(kCommands);
}

std::optional<std::string> text_param(const json::Value& params, std::string_view key) {
  if (const auto text = params[key].as_string()) return std::string(*text);
  return std::nullopt;
}

}  // namespace

// The state of one period of access, from `start` to the stop. Handlers and watchers hold it by
// `shared_ptr`, so it can outlive its place in the slot. `enabled` goes from true to false once; a
// later `start` makes a new controller with a new token.
struct Controller {
  std::string token;
  std::uint16_t port = 0;
  std::atomic<bool> enabled = true;
  OperationQueue operations;

  std::mutex pending_mutex;
  std::map<std::string, Pending, std::less<>> pending;

  std::mutex tasks_mutex;
  std::map<std::string, TaskInfo, std::less<>> tasks;

  /// Set before the controller is published, and taken out only by the stop.
  std::unique_ptr<net::HttpServer> server;

  bool allows(std::optional<std::string_view> host, std::string_view authorization,
              bool has_origin) const {
    // Browsers add an Origin header to a page's POST requests, so a call that has one is refused
    // whatever its token.
    if (has_origin) return false;
    if (!host || !is_visible_ascii(*host) || *host != "127.0.0.1:" + std::to_string(port)) {
      return false;
    }
    return same_bytes(authorization, "Bearer " + token);
  }
};

Result<> Automation::publish(const Endpoint& endpoint) const {
  TRY(create_folders(needs_.data_folder));
  // The token is the only key to the endpoint.
  return write_file_atomic(endpoint_path(), json::to_text(endpoint), Access::OwnerOnly);
}

Automation::Automation(AutomationNeeds needs) : needs_(std::move(needs)) {}

Automation::~Automation() {
  // The stop comes first because it clears `enabled`, which ends the watcher threads. Joining
  // before that could last as long as a watched process runs. The joined threads use this object,
  // so it may not go before them.
  stop();
  threads_.join_all();
}

// Hands out a shared copy, so the caller can work on the controller without holding the slot's
// lock even if a stop empties the slot meanwhile.
std::shared_ptr<Controller> Automation::current() const {
  const std::lock_guard lock(slot_mutex_);
  return slot_;
}

bool Automation::running() const {
  return current() != nullptr;
}

void Automation::own(std::move_only_function<void(std::stop_token)> work) {
  threads_.start(std::move(work));
}

// Some callers hold `slot_mutex_`, `pending_mutex` or `tasks_mutex` here, so nothing below may
// take one of these.
void Automation::log(Controller* controller, std::string id, std::string method, std::string status,
                     std::optional<TaskInfo> task, std::optional<std::int32_t> exit_code) {
  needs_.journal.append(controller ? &controller->operations : nullptr,
                        {.id = std::move(id),
                         .method = std::move(method),
                         .status = std::move(status),
                         .task = std::move(task),
                         .exit_code = exit_code});
}

Result<> Automation::start() {
  const std::lock_guard lock(slot_mutex_);
  // A second start succeeds and leaves the running endpoint, its port and its token as they are.
  if (slot_) return {};

  auto listener = net::Listener::bind(net::kLoopback, net::kAnyPort);
  if (!listener) return local_operation_failure(listener.error().message);

  auto controller = std::make_shared<Controller>();
  controller->token = make_token();
  controller->port = listener->port();
  auto recent = needs_.journal.read_recent();
  // Copied first, because the queue takes over `recent` on the next line, and the loop adds
  // entries to that queue while it goes through the open ones.
  const std::vector<OperationLog> loaded(recent.begin(), recent.end());
  controller->operations.reset(std::move(recent));
  // Operations still open in the journal belong to an earlier run, and nobody is left to report
  // their end. They are closed as "unknown".
  for (const auto& open : unfinished_operations(loaded)) {
    log(controller.get(), open.id, open.method, "unknown", open.task);
  }

  const Endpoint endpoint{controller->port, controller->token};
  // On a failure the slot is still empty, and the listener and controller go away with this scope.
  if (auto published = publish(endpoint); !published) {
    return local_operation_failure(published.error().message);
  }

  // The handler checks the Host itself, more strictly than the server would, and refuses a
  // wrong one as it refuses a wrong token: a caller cannot tell which of them it got wrong.
  controller->server = std::make_unique<net::HttpServer>(
      net::ServerOptions{.name = "desktop-cli", .workers = 2, .any_host = true});
  // The controller owns the server and the server owns the handler. A `shared_ptr` in the handler
  // would close that circle, and none of them would ever be freed.
  std::weak_ptr<Controller> weak = controller;
  controller->server->start(
      std::move(*listener), [this, weak](net::ServerRequest request) -> Task<net::ServerResponse> {
        if (request.path != "/rpc") co_return net::ServerResponse::whole(404, "text/plain", "");
        if (request.method != "POST") {
          co_return net::ServerResponse::whole(405, "text/plain", "");
        }
        // The body is judged before the credential, by the same rules whoever sends it.
        if (!is_json_content_type(request.headers.get("content-type"))) {
          co_return net::ServerResponse::whole(
              415, "text/plain", "Expected request with `Content-Type: application/json`");
        }
        auto body = co_await net::read_all(*request.body, kMaxBody);
        if (!body) {
          const bool too_large = body.error().kind == net::BodyError::Kind::TooLarge;
          co_return net::ServerResponse::whole(
              too_large ? 413 : 400, "text/plain",
              "Failed to buffer the request body: " +
                  (too_large ? std::string("length limit exceeded") : body.error().message));
        }
        auto parsed = json::parse<RpcRequest>(*body);
        if (!parsed) {
          const json::ReadError& error = parsed.error();
          if (error.kind == json::ReadError::Kind::Syntax) {
            co_return net::ServerResponse::whole(
                400, "text/plain", "Failed to parse the request body as JSON: " + error.message);
          }
          co_return net::ServerResponse::whole(
              422, "text/plain",
              "Failed to deserialize the JSON body into the target type: " +
                  (error.path.empty() ? "" : error.path + ": ") + error.message);
        }
        // A controller that has gone was switched off: refused as any call is then.
        auto controller = weak.lock();
        if (!controller) {
          co_return net::ServerResponse::whole(403, "application/json",
                                               json::to_text(error_receipt(kUnauthorised)));
        }
        const bool allowed = controller->allows(request.headers.get("host"),
                                                request.headers.get("authorization").value_or(""),
                                                request.headers.contains("origin"));
        const RpcReply reply = co_await handle(controller, allowed, std::move(parsed->method),
                                               std::move(parsed->params));
        co_return net::ServerResponse::whole(reply.status, "application/json",
                                             json::to_text(reply.receipt));
      });
  slot_ = std::move(controller);
  return {};
}

void Automation::stop() {
  stop_under_way(false);
}

void Automation::stop_under_way(bool from_request) {
  const std::lock_guard lock(slot_mutex_);
  // Moving the pointer out empties the slot, so a repeated stop finds nothing to settle and UI
  // calls such as `claim` are refused from here on.
  if (const std::shared_ptr<Controller> controller = std::move(slot_)) {
    // Must come before the two lists are emptied. `start_task` and `hand_to_ui` check the flag
    // under the lock of their list, so a new entry is either in the list already and gets settled
    // below, or is refused.
    controller->enabled = false;
    std::vector<std::string> tasks;
    {
      // Only the ids are gathered under the lock, since `finish_task` takes the same mutex itself.
      const std::lock_guard held(controller->tasks_mutex);
      for (const auto& [id, task] : controller->tasks) tasks.push_back(id);
    }
    for (const auto& id : tasks) finish_task(*controller, id, "unknown", std::nullopt);
    // Comes before the server's stop: it wakes the calls that wait for the UI, which could
    // otherwise hold up the drain until their time runs out.
    fail_pending(*controller, "本机访问已关闭");
    if (from_request) {
      // Its requests under way finish first, the one that asked for this stop among them.
      own([server = std::move(controller->server)](std::stop_token) {
        server->stop(kServerDrain);
      });
    } else {
      controller->server->stop(kServerDrain);
    }
  }
  // Done even when nothing was running, so a file left by an earlier run goes too.
  std::ignore = remove_file(endpoint_path());
}

Result<> Automation::disable() {
  return disable_from(false);
}

Result<> Automation::disable_from(bool from_request) {
  // The marker goes first: if it cannot be removed, the error is returned and the endpoint keeps
  // running, so file and state still agree.
  const auto removed = remove_file(needs_.data_folder / "cli-enabled");
  if (!removed) return local_operation_failure(removed.error().message);
  stop_under_way(from_request);
  return {};
}

bool Automation::marker_present() const {
  std::error_code error;
  // The overload with an error code does not throw; a folder that cannot be read counts as having
  // no marker.
  return std::filesystem::exists(needs_.data_folder / "cli-enabled", error);
}

Result<> Automation::write_marker() const {
  if (auto created = create_folders(needs_.data_folder); !created) {
    return local_operation_failure(created.error().message);
  }
  if (auto written = write_file_atomic(needs_.data_folder / "cli-enabled", "enabled"); !written) {
    return local_operation_failure(written.error().message);
  }
  return {};
}

void Automation::remove_marker_quietly() const {
  std::ignore = remove_file(needs_.data_folder / "cli-enabled");
}

std::vector<OperationLog> Automation::recent_operations() const {
  const std::lock_guard lock(slot_mutex_);
  // While access is on, the queue in memory answers; otherwise the journal is read.
  if (slot_) return slot_->operations.copy();
  const auto recent = needs_.journal.read_recent();
  return {recent.begin(), recent.end()};
}

// The UI's side of a request.

bool Automation::claim(const std::string& id) {
  const std::lock_guard slot(slot_mutex_);
  if (!slot_) return false;
  const std::lock_guard lock(slot_->pending_mutex);
  const auto entry = slot_->pending.find(id);
  // The first claim wins. A second one, or one at or after the deadline, gets false, so the UI
  // does not begin an operation that its caller has given up on.
  if (entry == slot_->pending.end() || entry->second.claimed || !slot_->enabled ||
      needs_.clock.steady_now() >= entry->second.deadline) {
    return false;
  }
  entry->second.claimed = true;
  return true;
}

bool Automation::request_active(const std::string& id) {
  const std::lock_guard slot(slot_mutex_);
  if (!slot_) return false;
  const std::lock_guard lock(slot_->pending_mutex);
  const auto entry = slot_->pending.find(id);
  return entry != slot_->pending.end() && slot_->enabled && entry->second.claimed &&
         needs_.clock.steady_now() < entry->second.deadline;
}

void Automation::complete(const std::string& id, const std::string& method,
                          const std::optional<json::Value>& result,
                          const std::optional<std::string>& error) {
  const std::lock_guard slot(slot_mutex_);
  if (!slot_) return;
  const std::lock_guard lock(slot_->pending_mutex);
  const auto entry = slot_->pending.find(id);
  if (entry == slot_->pending.end()) return;
  const Pending pending = std::move(entry->second);
  // Removed before the reply is sent, so a second `complete` for the same id finds nothing and
  // returns.
  slot_->pending.erase(entry);
  const json::Value value =
      error ? error_receipt(*error) : result_receipt(result.value_or(json::Value()));
  // The caller may have timed out just before. Its operation is then logged as "unknown" even
  // though the UI reported a result, because the caller never saw it.
  const bool delivered = pending.reply->send(value);
  log(slot_.get(), id, method, !delivered ? "unknown" : error ? "failed" : "completed");
}

void Automation::set_ui_ready(bool ready) {
  // Set before the pending calls are failed, so that calls which arrive from now on are turned
  // away at once by `hand_to_ui`.
  ui_ready_ = ready;
  if (ready) return;
  if (const auto controller = current()) fail_pending(*controller, "Desktop 会话已结束");
}

void Automation::fail_pending(Controller& controller, std::string_view reason) {
  std::map<std::string, Pending, std::less<>> ended;
  {
    const std::lock_guard lock(controller.pending_mutex);
    // The swap empties the list in one step. Replies and log entries then follow without the lock,
    // and a `complete` that comes late no longer finds its entry.
    ended.swap(controller.pending);
  }
  for (auto& [id, pending] : ended) {
    const std::string text =
        std::string(reason) + (pending.claimed
                                   ? "，操作结果未确认，请检查 Desktop 状态，勿自动重试。"
                                   : "，本次操作已取消。");
    std::ignore = pending.reply->send(error_receipt(text));
    log(&controller, id, pending.method, pending.claimed ? "unknown" : "cancelled");
  }
}

Result<> Automation::run_while_live(std::string_view request_id,
                                    const std::function<void()>& operation) {
  const auto controller = current();
  if (!controller) return fail("本机访问已关闭，本次操作未执行。");
  // Stays locked while the operation runs, so neither a timeout nor a stop can settle the request
  // halfway through. The operation must therefore be short and must not call `claim`,
  // `request_active` or `complete`, which take the same mutex.
  const std::lock_guard lock(controller->pending_mutex);
  const auto entry = controller->pending.find(request_id);
  if (entry == controller->pending.end() || !controller->enabled || !entry->second.claimed ||
      needs_.clock.steady_now() >= entry->second.deadline) {
    return fail(std::string(kRequestEnded));
  }
  operation();
  return {};
}

// The calls of "/rpc".

Task<RpcReply> Automation::handle(std::shared_ptr<Controller> controller, bool access_allowed,
                                  std::string method, json::Value params) {
  // Refused calls get no id and leave no log entry.
  if (!controller->enabled || !access_allowed)
    co_return RpcReply{403, error_receipt(kUnauthorised)};
  const std::string id = crypto::random_uuid();

  static constexpr std::string_view kByBackEnd[] = {
      "desktop.status",     "desktop.logs",      "codex.resolve",         "codex.task.start",
      "codex.task.running", "codex.task.finish", "desktop.access.disable"};
  static constexpr std::string_view kByUi[] = {"desktop.open",          "desktop.providers.list",
                                               "desktop.providers.use", "desktop.service.start",
                                               "desktop.service.stop",  "desktop.settings.get",
                                               "desktop.settings.set"};
  if (std::ranges::find(kByUi, method) != std::end(kByUi)) {
    co_return co_await hand_to_ui(std::move(controller), id, std::move(method), std::move(params));
  }
  if (std::ranges::find(kByBackEnd, method) == std::end(kByBackEnd)) {
    co_return RpcReply{400, error_receipt("不支持该 Desktop 操作")};
  }
  // The work may block, so it leaves the server's two workers free. Capturing by reference is
  // fine, as this coroutine and its locals stay until the work is done.
  const Result<json::Value> answer = co_await net::offload(
      blocking_, [&] { return answer_by_back_end(controller, id, method, params); });
  // If access went off while the work ran, its result is withheld. The call that switches access
  // off is the exception and must still get its answer.
  if (method != "desktop.access.disable" && !controller->enabled) {
    co_return RpcReply{403, error_receipt(kAccessClosed)};
  }
  co_return RpcReply{200, answer ? result_receipt(*answer) : error_receipt(answer.error().message)};
}

Result<json::Value> Automation::answer_by_back_end(const std::shared_ptr<Controller>& controller,
                                                   const std::string& id, const std::string& method,
                                                   const json::Value& params) {
  if (method == "desktop.status") return needs_.overview();
  if (method == "desktop.logs") {
    json::Array operations, tasks;
    for (const auto& entry : controller->operations.copy()) {
      (entry.task ? tasks : operations).push_back(json::to_value(entry));
    }
    return json::Object{{"operations", std::move(operations)}, {"tasks", std::move(tasks)}};
  }
  if (method == "codex.resolve") return resolve_codex(*controller, id);
  if (method == "codex.task.start") return start_task(controller, params);
  if (method == "codex.task.running") {
    // A missing id simply matches no task. The answer is an empty object whether or not the task
    // was found.
    const std::string task_id = text_param(params, "id").value_or("");
    const std::lock_guard lock(controller->tasks_mutex);
    if (const auto task = controller->tasks.find(task_id); task != controller->tasks.end()) {
      log(controller.get(), task_id, "codex.task", "running", task->second);
    }
    return json::Object{};
  }
  if (method == "codex.task.finish") {
    std::optional<std::int32_t> exit_code;
    // An integer, not 0.0: only the integer 0 is success.
    if (const auto number = params["exitCode"].as_i64();
        number && std::in_range<std::int32_t>(*number)) {
      exit_code = static_cast<std::int32_t>(*number);
    }
    finish_task(*controller, text_param(params, "id").value_or(""),
                exit_code == 0 ? "completed" : "failed", exit_code);
    return json::Object{};
  }
  // "desktop.access.disable"
  TRY(disable_from(true));
  return needs_.cli_status();
}

Result<json::Value> Automation::resolve_codex(Controller& controller, const std::string& id) {
  const auto resolved = [&]() -> Result<json::Value> {
    // A missing `relayReady`, or one that is not a boolean, counts as not ready.
    if (needs_.overview()["relayReady"].as_bool() != true) {
      return fail("请先在 Pelmora Desktop 中开启中转服务，并确认本机配置已接入。");
    }
    const auto cli = needs_.locate_codex();
    if (!cli) return local_operation_failure(cli.error().message);
    const auto home = needs_.codex_home();
    // An unknown home folder is no failure; `codexHome` is then null.
    return json::Object{{"path", to_utf8(*cli)},
                        {"codexHome", home ? json::Value(to_utf8(*home)) : json::Value()}};
  }();
  // Only the failure is logged; a successful lookup leaves no entry.
  if (!resolved) log(&controller, id, "codex.resolve", "failed");
  return resolved;
}

Result<json::Value> Automation::start_task(const std::shared_ptr<Controller>& controller,
                                           const json::Value& params) {
  const TaskInfo task = TRY(read_task_info(params));
  if (!acceptable(task)) return fail(std::string(kInvalidTask));
  std::string id;
  std::optional<platform::WatchedProcess> process;
  {
    const std::lock_guard lock(controller->tasks_mutex);
    // Checked under the lock for the sake of a stop: it clears the flag first and lists the tasks
    // afterwards, so a task cannot slip in unseen.
    if (!controller->enabled) return fail("本机访问已关闭");
    // One process can stand for one task only, and at most 32 are watched, each on a thread of its
    // own.
    if (controller->tasks.size() >= kMaxTasks ||
        std::ranges::any_of(controller->tasks,
                            [&](const auto& entry) { return entry.second.pid == task.pid; })) {
      return fail("正在记录其他 CLI 任务，请稍后重试");
    }
    auto opened = platform::WatchedProcess::open(task.pid);
    if (!opened) {
      pelmora::log("desktop-cli", "process watch failed: {}", opened.error().message);
      return fail("无法记录任务状态，请重新执行本次启动。");
    }
    process.emplace(std::move(*opened));
    id = crypto::random_uuid();
    controller->tasks.emplace(id, task);
    log(controller.get(), id, "codex.task", "starting", task);
  }
  try {
    // The thread takes over the process handle and shares the controller, so both last as long as
    // the watch. Starting a thread can throw, hence the `catch`.
    own([this, id, controller, process = std::move(*process)](std::stop_token) mutable {
      platform::name_this_thread("desktop-cli-task");
      watch_task(id, controller, process);
    });
  } catch (const std::system_error& error) {
    // Unwatched, the task would stay open until local access goes off.
    finish_task(*controller, id, "failed", std::nullopt);
    return local_operation_failure(error.what());
  }
  return json::Object{{"id", id}};
}

void Automation::watch_task(const std::string& id, const std::shared_ptr<Controller>& controller,
                            platform::WatchedProcess& process) {
  while (controller->enabled) {
    {
      const std::lock_guard lock(controller->tasks_mutex);
      // The task was settled by a finish call or a stop. The call after the loop then changes
      // nothing.
      if (!controller->tasks.contains(id)) break;
    }
    // Three outcomes: an error ends the watch as "unknown", true means that the process has ended,
    // and false that 250 ms passed and the loop looks again.
    const auto ended = process.wait(kWatchInterval);
    if (!ended) {
      pelmora::log("desktop-cli", "process observation failed: {}", ended.error().message);
      break;
    }
    if (*ended) {
      // Reached when the process ended before its result was reported. A report that came first
      // has removed the task, and this call does nothing.
      finish_task(*controller, id, "exited", std::nullopt);
      return;
    }
  }
  finish_task(*controller, id, "unknown", std::nullopt);
}

void Automation::finish_task(Controller& controller, const std::string& id, std::string status,
                             std::optional<std::int32_t> exit_code) {
  const std::lock_guard lock(controller.tasks_mutex);
  const auto task = controller.tasks.find(id);
  // Several parties may try to end a task: the finish call, its watcher and a stop. Whoever
  // removes the entry writes the final record, and the others return here, so a task ends once in
  // the log.
  if (task == controller.tasks.end()) return;
  const TaskInfo info = std::move(task->second);
  controller.tasks.erase(task);
  log(&controller, id, "codex.task", std::move(status), info, exit_code);
}

Task<RpcReply> Automation::hand_to_ui(std::shared_ptr<Controller> controller, std::string id,
                                      std::string method, json::Value params) {
  if (!ui_ready_) {
    co_return RpcReply{200, error_receipt("请先登录 Desktop，待界面加载完成后再执行管理操作。")};
  }
  // Uses this coroutine's executor, so the timer is waited on and cancelled in the same place.
  auto reply = std::make_shared<Reply>(co_await asio::this_coro::executor);
  {
    const std::lock_guard lock(controller->pending_mutex);
    // `handle` looked at the flag without this lock. The second look ensures that a stop either
    // sees the new entry or keeps it out.
    if (!controller->enabled) co_return RpcReply{403, error_receipt(kAccessClosed)};
    if (controller->pending.size() >= kMaxPending) {
      co_return RpcReply{429, error_receipt("Desktop 正在处理其他操作，请稍后重试")};
    }
    controller->pending[id] = {method, needs_.clock.steady_now() + needs_.ui_wait, reply};
  }
  log(controller.get(), id, method, "pending");
  // Sent only after the entry is in the list, since the UI may claim the id as soon as it hears of
  // it.
  needs_.events.emit("desktop-cli-request",
                     json::Object{{"id", id}, {"method", method}, {"params", params}});

  if (auto value = co_await reply->wait(needs_.ui_wait)) co_return RpcReply{200, std::move(*value)};

  // No value came in time. Taking the entry out stops a later claim, and its `claimed` flag
  // decides what the caller is told: cancelled, so a retry is harmless, or unknown, so it should
  // look before trying again.
  std::optional<Pending> removed;
  {
    const std::lock_guard lock(controller->pending_mutex);
    if (const auto entry = controller->pending.find(id); entry != controller->pending.end()) {
      removed = std::move(entry->second);
      controller->pending.erase(entry);
    }
  }
  if (removed && removed->claimed) {
    log(controller.get(), id, method, "unknown");
    co_return RpcReply{200, error_receipt("操作结果未确认，请检查 Desktop 状态，勿自动重试。")};
  }
  log(controller.get(), id, method, "cancelled");
  co_return RpcReply{200, error_receipt("Desktop 尚未接收操作，本次请求已取消。请确认已登录。")};
}

}  // namespace pelmora::automation
