/*
 * Carries JSON-RPC frames between the caller's threads and a WebSocket driven on the event loop. A
 * request leaves a promise under its id in `pending` and posts its frame to the loop; read_all
 * passes incoming frames to handle_frame, which settles the promise, queues a notification for the
 * dispatcher or has a server request answered on its own thread. `mutex` guards the pending
 * requests, the handlers and the closed state, `jobs_mutex` the dispatcher's queue. Closing has a
 * fixed order: socket, loop, waiting requests, dispatcher, request threads.
 */
#include "features/tessary/runtime/app_server_client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/core.h>

#include "core/json/json.h"
#include "core/net/percent_encoding.h"
#include "features/tessary/runtime/app_server_client_impl.h"

namespace pelmora::tessary::runtime {
namespace {

namespace asio = boost::asio;
using json::Object;
using json::Value;

// Shared by every failed answer to Codex, whether a handler failed or the method is unknown; the
// message tells them apart.
constexpr int kFailedAnswerCode = -32000;

}  // namespace

// The thread starts in the body, when all members exist, because dispatch uses the queue and its
// lock at once.
AppServerClient::Impl::Impl(Options o) : options(std::move(o)) {
  dispatcher = std::jthread([this] { dispatch(); });
}

void AppServerClient::Impl::dispatch() {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(jobs_mutex);
      // Wakes for work or for the end. Jobs are taken while there are any, so those queued before
      // jobs_done was set still run before the thread leaves.
      jobs_ready.wait(lock, [&] { return jobs_done || !jobs.empty(); });
      if (jobs.empty()) return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    // Runs without the lock, so a job may itself queue another.
    job();
  }
}

void AppServerClient::Impl::queue_job(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex);
    jobs.push_back(std::move(job));
  }
  jobs_ready.notify_one();
}

// May be called from any thread: the queue and the `writing` flag are touched on the loop alone.
// The flag keeps a single write_all at work, so frames go out whole and in the order they were
// posted.
void AppServerClient::Impl::send_frame(std::string frame) {
  loop.post([this, frame = std::move(frame)]() mutable {
    outgoing.push_back(std::move(frame));
    if (writing || !socket) return;
    writing = true;
    loop.spawn(write_all());
  });
}

Task<> AppServerClient::Impl::write_all() {
  while (!outgoing.empty() && socket) {
    // Moved out before the wait, since `outgoing` may grow while the write is suspended.
    const std::string frame = std::move(outgoing.front());
    outgoing.pop_front();
    // A failed write just ends this run; the waiting requests are failed by on_closed, not here.
    if (!co_await socket->write(frame, true)) break;
  }
  writing = false;
}

Task<> AppServerClient::Impl::read_all() {
  while (socket) {
    auto message = co_await socket->read();
    if (!message) break;
    handle_frame(message->data);
  }
  // Reached after a close from either side. Code 0 stands for a connection without a close status.
  const auto status = socket ? socket->close_status() : std::pair<int, std::string>{0, ""};
  on_closed(status);
}

// Sorts a frame by two keys: an id without a method is a response, both together are a request
// from Codex, and a method alone is a notification. `{"id":3,"result":{}}` settles request 3. An
// id of null counts as no id, and anything that fits none of these is dropped.
void AppServerClient::Impl::handle_frame(const std::string& frame) {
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
    // The answer came after its request had timed out and left the map.
    if (waiting == pending.end()) return;
    // An `error` of null counts as success, so a response may carry both keys.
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
  // Handlers are looked up when the job runs, not when the frame arrives. They are copied under
  // the lock and called outside it, so a handler may subscribe or unsubscribe; one removed in the
  // meantime by another thread may still get this notification.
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

void AppServerClient::Impl::answer_server_request(const Value& id, const std::string& method,
                                                  const Value& params) {
  ServerRequestHandler handler;
  {
    std::lock_guard lock(mutex);
    if (auto found = server_handlers.find(method); found != server_handlers.end()) {
      handler = found->second;
    }
  }
  // A thread of its own keeps read_all free while an approval waits. It uses `this`, which is why
  // close joins these threads before the client goes away.
  request_threads.start([this, id, method, params, handler](std::stop_token) {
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

// Called by read_all and by close; the first call decides the status and later ones return at
// once.
void AppServerClient::Impl::on_closed(std::pair<int, std::string> status) {
  std::map<std::int64_t, std::promise<Answer>> failed;
  std::vector<std::function<void(int, const std::string&)>> listeners;
  {
    std::lock_guard lock(mutex);
    if (transport_closed) return;
    transport_closed = true;
    close_status = status;
    // Taken out under the lock and settled after it. As transport_closed is set in the same step,
    // request cannot add another entry that nobody would settle.
    failed.swap(pending);
    ready.reset();
    for (const auto& [_, listener] : close_listeners) listeners.push_back(listener);
  }
  // Nothing can answer a request on a closed connection, whatever its close code: a client
  // serves one runner and never reconnects.
  std::string text = fmt::format("transport closed ({}", status.first);
  if (!status.second.empty()) text += " " + status.second;
  text += ")";
  // The listeners' turn is queued first, so that whoever sees a request fail and then flushes the
  // notifications has heard of the close too.
  queue_job([listeners, status] {
    for (const auto& listener : listeners) listener(status.first, status.second);
  });
  for (auto& [_, promise] : failed) promise.set_value(std::unexpected(RpcFailure{text, Value()}));
}

// One attempt, with a new TCP socket each time, so connect can simply call it again. A refused
// connection comes back as an error code instead of an exception.
Task<Result<>> AppServerClient::Impl::open() {
  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket raw(executor);
  boost::system::error_code error;
  co_await raw.async_connect({asio::ip::address_v4::loopback(), options.port},
                             asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return fail("连接任务程序失败：" + error.message());
  auto upgraded = co_await net::WebSocketClient::upgrade(
      std::move(raw),
      {.url = fmt::format("ws://127.0.0.1:{}/{}", options.port, net::percent_encode(options.token)),
       .headers = {{"Origin", "pelmora://localhost"}}});
  if (!upgraded) co_return std::unexpected(upgraded.error());
  // Set before read_all is spawned, because that loop ends at once without a socket.
  socket.emplace(std::move(*upgraded));
  loop.spawn(read_all());
  co_return Result<>{};
}

// The promise is shared because close stops waiting after two seconds, and this coroutine may
// still be running then.
Task<> AppServerClient::Impl::close_socket(std::shared_ptr<std::promise<void>> done) {
  if (socket) co_await socket->close();
  done->set_value();
}

Task<> AppServerClient::Impl::drop_socket() {
  if (socket) socket->drop();
  auto executor = co_await asio::this_coro::executor;
  // Each post puts this coroutine behind the work already queued, which gives the reads and writes
  // ended by the drop some turns to finish before the loop stops.
  for (int round = 0; round < 8; ++round) co_await asio::post(executor, asio::use_awaitable);
}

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
    // The deadline is checked after an attempt, so there is at least one even with a zero timeout,
    // and a slow attempt may overrun it. With a timeout of one second and attempts that fail at
    // once, about six are made.
    if (opened || std::chrono::steady_clock::now() >= give_up) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!opened) {
    impl->loop.stop();
    {
      std::lock_guard lock(impl->jobs_mutex);
      // Without this the dispatcher would wait for jobs forever, and destroying its jthread, which
      // joins, would never return.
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
    // A second call returns at once, even if the first is still closing.
    if (impl.closing) return;
    impl.closing = true;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto closed = done->get_future();
  impl.loop.spawn(impl.close_socket(done));
  // Leaves the closing handshake two seconds; after that the socket is dropped, finished or not.
  closed.wait_for(std::chrono::seconds(2));
  impl.loop.run(impl.drop_socket());
  impl.loop.stop();
  // Takes effect if read_all has not reported the close yet. It has to come before jobs_done is
  // set, so that the listeners' job is still run by the dispatcher.
  impl.on_closed({1000, ""});
  {
    std::lock_guard lock(impl.jobs_mutex);
    impl.jobs_done = true;
  }
  impl.jobs_ready.notify_all();
  // A notification handler may call close on the dispatcher itself, and a thread cannot join
  // itself.
  if (impl.dispatcher.joinable() && impl.dispatcher.get_id() != std::this_thread::get_id()) {
    impl.dispatcher.join();
  }
  impl.request_threads.join_all();
}

std::size_t AppServerClient::request_threads_kept() const {
  return impl_->request_threads.kept();
}

// Blocks the caller until handle_frame or on_closed settles the promise on its behalf. It may be
// called from a notification handler, but not on the loop, which has to stay free to read the
// answer.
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
    // Registered before the frame is sent, so even an immediate answer finds its entry, and under
    // the same lock as the closed check, so on_closed either fails this request or is seen by it.
    answer = impl.pending[id].get_future();
  }
  Object frame{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (params) frame["params"] = std::move(*params);
  impl.send_frame(json::to_text(Value(std::move(frame))));
  if (time_limit && answer.wait_for(*time_limit) != std::future_status::ready) {
    std::lock_guard lock(impl.mutex);
    // Forgets the request, so a late answer is ignored. Codex is not told and may still carry it
    // out.
    impl.pending.erase(id);
    return std::unexpected(RpcFailure{method + " timeout", Value()});
  }
  return answer.get();
}

void AppServerClient::notify(const std::string& method, std::optional<Value> params) {
  // Absent params go out as an empty object, whereas request leaves the key away.
  Object frame{{"jsonrpc", "2.0"}, {"method", method}, {"params", params.value_or(Object{})}};
  impl_->send_frame(json::to_text(Value(std::move(frame))));
}

std::function<void()> AppServerClient::on(const std::string& method, NotificationHandler handler) {
  Impl& impl = *impl_;
  std::lock_guard lock(impl.mutex);
  const int key = impl.next_handler++;
  impl.handlers[method][key] = std::move(handler);
  // Holds a reference to the Impl, so it must not be called after the client is destroyed. Calling
  // it twice does no harm, as the key is not used again.
  return [&impl, method, key] {
    std::lock_guard lock(impl.mutex);
    impl.handlers[method].erase(key);
  };
}

void AppServerClient::on_server_request(const std::string& method, ServerRequestHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->server_handlers[method] = std::move(handler);
}

// A listener added after the close is not called, since on_closed copies the list once. The
// returned function must not outlive the client.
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

// The first caller sends the request, and others share its future, their own capabilities and time
// limit unused. The lock is released before the request because request takes it too.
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
    // Sent before the shared result is set, so the frames of callers waiting on it are queued
    // behind this one.
    if (answer) notify("initialized");
    if (!answer) {
      std::lock_guard lock(impl.mutex);
      impl.ready.reset();  // The next call starts afresh.
    }
    mine->set_value(answer);
  }
  return shared.get();
}

// Queues a marker and waits until the dispatcher reaches it, by which time the jobs ahead of it
// have run. A notification handler must not call this: it would wait for its own thread.
void AppServerClient::flush_notifications() {
  auto reached = std::make_shared<std::promise<void>>();
  auto done = reached->get_future();
  {
    std::lock_guard lock(impl_->jobs_mutex);
    // Checked under the same lock as the push: a marker added after the dispatcher had left would
    // never be reached.
    if (impl_->jobs_done) return;
    impl_->jobs.push_back([reached] { reached->set_value(); });
  }
  impl_->jobs_ready.notify_one();
  done.wait();
}

}  // namespace pelmora::tessary::runtime
