/*
 * Records each request once its body is complete and picks the answer under the same lock: the
 * front of the queue, else the standing rule, else a 404. A live reply is a queue of steps that
 * the test pushes and the server's coroutines pop, `play` taking the first for the head and
 * `LiveBody` the rest. A coroutine that finds no step waits on a timer, which the next push
 * cancels, while waiting test threads use condition variables.
 */
#include "core/net/testing/scripted_server.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "core/net/http_server.h"

namespace pelmora::net {

namespace asio = boost::asio;

namespace {

constexpr std::chrono::seconds kLongestWait{60};
constexpr std::size_t kMaxBodySize = std::size_t{1} << 30;

struct Head {
  int status = 200;
  Headers headers;
};
struct Finish {};
struct Cut {};
using Step = std::variant<Head, std::string, Finish, Cut>;

/// Ends the connection as a cancellation does, without a log line.
[[noreturn]] void hang_up() {
  throw boost::system::system_error(asio::error::operation_aborted);
}

}  // namespace

/// Carries a live reply's steps from the test's thread to the server's.
class LiveReply::Script {
 public:
  void push(Step step) {
    const std::lock_guard lock(mutex_);
    // `play` needs a head first, so bytes or a finish that open the reply get a default one:
    // `send("a")` on a new reply queues a 200 head and then "a". A cut gets none, so that it can
    // drop the connection before any head.
    if (!std::exchange(begun_, true) && !std::holds_alternative<Head>(step) &&
        !std::holds_alternative<Cut>(step)) {
      steps_.emplace_back(Head{});
    }
    steps_.push_back(std::move(step));
    // Timers are not safe to use from two threads at once, so the cancel is posted to the
    // server's. There it runs only after the coroutine has suspended, so a push between `unlock`
    // and `async_wait` still wakes it. The captured pointer keeps the timer alive if `release`
    // drops it meanwhile.
    if (bell_) asio::post(bell_->get_executor(), [bell = bell_] { bell->cancel(); });
  }

  Task<Step> pop() {
    const auto executor = co_await asio::this_coro::executor;
    while (true) {
      std::unique_lock lock(mutex_);
      if (!steps_.empty()) {
        Step step = std::move(steps_.front());
        steps_.pop_front();
        // Set when the last step is taken, not when it is pushed: a client that leaves before the
        // server reaches a queued finish has still abandoned the reply.
        ended_ = std::holds_alternative<Finish>(step) || std::holds_alternative<Cut>(step);
        co_return step;
      }
      // The expiry is out of reach, so in practice only a cancel ends this wait.
      const auto bell = bell_ =
          std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
      // The lock must not be held while suspended, or a push would block and could not ring the
      // bell.
      lock.unlock();
      // Takes the cancel as an error code instead of an exception, and the loop then looks at the
      // queue again.
      boost::system::error_code rung;
      co_await bell->async_wait(asio::redirect_error(asio::use_awaitable, rung));
    }
  }

  /// The server is done with this reply, one way or another.
  void release() {
    const std::lock_guard lock(mutex_);
    // Later pushes still queue their steps but have nobody to wake.
    bell_.reset();
    released_ = true;
    changed_.notify_all();
  }

  bool wait_until_abandoned() {
    std::unique_lock lock(mutex_);
    // A timeout gives false, and so does a release after a finish or a cut. Only a release with
    // neither taken counts as abandoned.
    return changed_.wait_for(lock, kLongestWait, [this] { return released_; }) && !ended_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Step> steps_;
  std::shared_ptr<asio::steady_timer> bell_;
  bool begun_ = false;
  bool ended_ = false;
  bool released_ = false;
};

namespace {

class LiveBody final : public BodyStream {
 public:
  explicit LiveBody(std::shared_ptr<LiveReply::Script> script) : script_(std::move(script)) {}
  // Reports the end on every path, since the body is destroyed whether the reply finished, was cut
  // or lost its client.
  ~LiveBody() override { script_->release(); }

  Task<Result<std::string_view>> next() override {
    // Kept in a member because the returned view points into its string, which stays valid until
    // the next call.
    step_ = co_await script_->pop();
    if (const auto* bytes = std::get_if<std::string>(&step_)) co_return *bytes;
    if (std::holds_alternative<Finish>(step_)) co_return std::string_view();
    co_return fail("cut by the test");
  }

 private:
  std::shared_ptr<LiveReply::Script> script_;
  Step step_;
};

Task<ServerResponse> play(std::shared_ptr<LiveReply::Script> script) {
  // Made before the first wait, so that its destructor releases the script even if the client
  // leaves before the head or `hang_up` throws.
  auto body = std::make_unique<LiveBody>(script);
  Step first = co_await script->pop();
  auto* head = std::get_if<Head>(&first);
  // Given how `push` opens a reply, a first step other than a head is a cut.
  if (!head) hang_up();
  co_return ServerResponse{head->status, std::move(head->headers), std::move(body)};
}

}  // namespace

Reply Reply::json(std::string body, int status) {
  return {status, {{"content-type", "application/json"}}, std::move(body)};
}

LiveReply& LiveReply::head(int status, Headers headers) {
  script_->push(Head{status, std::move(headers)});
  return *this;
}

LiveReply& LiveReply::send(std::string bytes) {
  // An empty chunk would look like the end of the body to the reader of `LiveBody`.
  if (!bytes.empty()) script_->push(std::move(bytes));
  return *this;
}

void LiveReply::finish() {
  script_->push(Finish{});
}

void LiveReply::cut() {
  script_->push(Cut{});
}

bool LiveReply::wait_until_abandoned() const {
  return script_->wait_until_abandoned();
}

class ScriptedServer::Impl {
 public:
  using Answer = std::variant<Reply, std::shared_ptr<LiveReply::Script>>;

  Impl() {
    Listener listener = Listener::bind(kLoopback, kAnyPort).value();
    port = listener.port();
    // The handler holds a plain `this`, so the object must stay in place while the server runs.
    server.start(std::move(listener), std::bind_front(&Impl::serve, this));
  }

  std::uint16_t port = 0;
  std::mutex mutex;
  std::condition_variable recorded;
  std::vector<RecordedRequest> requests;
  std::deque<Answer> queue;
  std::shared_ptr<Rule> rule;  // Shared, so that it keeps its state and runs outside the lock.
  // Declared last and so destroyed first, before the queue, rule and mutex that its handlers use.
  HttpServer server{{.name = "scripted-server", .any_host = true}};

 private:
  Task<ServerResponse> serve(ServerRequest request) {
    auto body = co_await read_all(*request.body, kMaxBodySize);
    // A request whose body fails is not recorded and uses up no queued reply.
    if (!body) hang_up();
    Answer answer = record({.method = std::move(request.method),
                            .path = std::move(request.path),
                            .query = std::move(request.query),
                            .headers = std::move(request.headers),
                            .body = std::move(*body),
                            .peer_port = request.peer.port()});
    if (auto* reply = std::get_if<Reply>(&answer)) {
      co_return ServerResponse{reply->status, std::move(reply->headers), std::move(reply->body)};
    }
    co_return co_await play(std::get<1>(std::move(answer)));
  }

  Answer record(const RecordedRequest& request) {
    std::unique_lock lock(mutex);
    // Recording and taking the answer under one lock keeps concurrent requests paired with replies
    // in the order in which they were recorded.
    requests.push_back(request);
    recorded.notify_all();
    if (!queue.empty()) {
      Answer answer = std::move(queue.front());
      queue.pop_front();
      return answer;
    }
    // The copy keeps this rule alive if `reply_by` replaces it during the call. With the lock
    // released, the rule may itself call methods such as `requests`.
    const auto standing = rule;
    lock.unlock();
    return standing ? (*standing)(request) : Reply{.status = 404};
  }
};

ScriptedServer::ScriptedServer() : impl_(std::make_unique<Impl>()) {}
ScriptedServer::~ScriptedServer() = default;

std::uint16_t ScriptedServer::port() const {
  return impl_->port;
}

std::string ScriptedServer::url(std::string_view path) const {
  return fmt::format("http://{}:{}{}", kLoopback, port(), path);
}

void ScriptedServer::reply(Reply reply) {
  const std::lock_guard lock(impl_->mutex);
  impl_->queue.emplace_back(std::move(reply));
}

LiveReply ScriptedServer::reply_live() {
  auto script = std::make_shared<LiveReply::Script>();
  const std::lock_guard lock(impl_->mutex);
  // The queue and the returned handle share the script, so steps can be pushed before a request
  // arrives.
  impl_->queue.emplace_back(script);
  return LiveReply(script);
}

void ScriptedServer::reply_by(Rule rule) {
  const std::lock_guard lock(impl_->mutex);
  impl_->rule = std::make_shared<Rule>(std::move(rule));
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

RecordedRequest ScriptedServer::request(std::size_t index) const {
  std::unique_lock lock(impl_->mutex);
  // The index counts from zero, so `request(1)` waits until two requests are recorded.
  if (!impl_->recorded.wait_for(lock, kLongestWait,
                                [&] { return index < impl_->requests.size(); })) {
    throw std::runtime_error(fmt::format("request {} never reached the scripted server", index));
  }
  return impl_->requests[index];
}

void ScriptedServer::stop() {
  impl_->server.stop();
}

}  // namespace pelmora::net
