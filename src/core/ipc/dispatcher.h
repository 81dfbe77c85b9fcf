#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include "core/base/worker_pool.h"
#include "core/ipc/commands.h"

namespace pelmora::ipc {

struct Call {
  std::string command;
  /// The arguments as JSON text.
  std::string payload = "{}";
  Caller caller = {};
};

/// Runs commands away from the thread that delivers them. Thread-safe.
class Dispatcher {
 public:
  using Reply = std::move_only_function<void(Answer)>;

  explicit Dispatcher(const Commands& commands);
  ~Dispatcher();

  /// Returns at once. `reply` is called exactly once, on any thread, whatever the handler does.
  void dispatch(Call call, Reply reply);

  /// Blocks until every call made so far has been answered.
  void wait_until_idle();

  /// Refuses the calls that have not begun, fires the stop token of those that have, and waits
  /// for their answers.
  void stop();

 private:
  Answer run(const Commands::Command& command, const Call& call) const;

  const Commands& commands_;
  std::stop_source stop_;
  WorkerPool async_threads_;
  /// Declared after `async_threads_`, so destroyed first: it hands on what it still holds to them.
  WorkerPool sync_thread_;
};

}  // namespace pelmora::ipc
