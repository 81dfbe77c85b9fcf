/*
 * Runs an Asio context on a thread of its own and hands it jobs and coroutines. `post` and `spawn`
 * don't wait for the work, while `run` blocks on a future that the coroutine's completion handler
 * fulfils. `stop` halts the context and joins the thread, which must happen before the state is
 * destroyed.
 */
#include "core/net/event_loop.h"

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/base/log.h"
#include "core/platform/threads.h"

namespace pelmora::net {

namespace asio = boost::asio;

struct EventLoop::State {
  /// An exception ends the handler that threw it, never the loop.
  void run(const std::string& name) {
    platform::name_this_thread(name);
    // An exception leaves `context.run()` without stopping the context, so the loop enters it
    // again.
    while (!context.stopped()) {
      try {
        context.run();
      } catch (const std::exception& error) {
        log(name, "task failed: {}", error.what());
      }
    }
  }

  asio::io_context context{/*concurrency_hint=*/1};
  // Without this guard an idle context would run out of work and stop, ending the thread.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
  std::thread thread;
};

EventLoop::EventLoop(std::string thread_name) : state_(std::make_unique<State>()) {
  state_->thread =
      std::thread([state = state_.get(), name = std::move(thread_name)] { state->run(name); });
}

EventLoop::~EventLoop() {
  stop();
}

asio::io_context& EventLoop::context() {
  return state_->context;
}

void EventLoop::post(std::move_only_function<void()> job) {
  asio::post(state_->context, std::move(job));
}

void EventLoop::spawn(Task<> task) {
  asio::co_spawn(state_->context, std::move(task), [](const std::exception_ptr& error) {
    // Rethrown inside the handler, it leaves `context.run()` and is logged by `State::run`.
    if (error) std::rethrow_exception(error);
  });
}

void EventLoop::run(Task<> task) {
  std::promise<std::exception_ptr> outcome;
  auto ended = outcome.get_future();
  asio::co_spawn(state_->context, std::move(task),
                 [outcome = std::move(outcome)](std::exception_ptr error) mutable {
                   outcome.set_value(std::move(error));
                 });
  if (const std::exception_ptr error = ended.get()) std::rethrow_exception(error);
}

void EventLoop::stop() {
  state_->context.stop();
  // The destructor calls `stop` too, perhaps after the thread was joined.
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace pelmora::net
