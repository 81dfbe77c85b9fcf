#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/net/task.h"

namespace boost::asio {
class io_context;
}

namespace pelmora::net {

/// One thread that runs one single-threaded Asio context. What belongs to a loop is touched only
/// on its thread and so needs no lock. The methods are thread-safe.
class EventLoop {
 public:
  explicit EventLoop(std::string thread_name);
  /// Stops, then destroys the coroutines that are still suspended.
  ~EventLoop();

  boost::asio::io_context& context();

  void post(std::move_only_function<void()> job);

  /// Starts `task` and does not wait for it. An exception that leaves it is logged.
  void spawn(Task<> task);

  /// Runs `task` on the loop and blocks until it ends, passing on its result or exception. Call
  /// it from another thread, and before `stop`.
  template <class T>
  T run(Task<T> task) {
    std::optional<T> result;
    run(store(std::move(task), result));
    return std::move(*result);
  }
  void run(Task<> task);

  /// Ends and joins the thread, whatever is still pending. Sockets and timers may then be
  /// destroyed from the calling thread. Only the loop's owner calls this.
  void stop();

 private:
  template <class T>
  static Task<> store(Task<T> task, std::optional<T>& result) {
    result.emplace(co_await std::move(task));
  }

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelmora::net
