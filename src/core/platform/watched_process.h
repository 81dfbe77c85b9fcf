#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/result.h"
#include "core/platform/process.h"

namespace pelmora::platform {

/// A process that someone else started, held with the right to wait for its end and nothing
/// more. Not thread-safe.
class WatchedProcess {
 public:
  /// Fails when no such process runs or it may not be watched.
  static Result<WatchedProcess> open(std::uint32_t id);

  WatchedProcess(WatchedProcess&&) noexcept;
  WatchedProcess& operator=(WatchedProcess&&) noexcept;
  ~WatchedProcess();

  /// Waits at most `timeout`; true once the process has ended.
  Result<bool> wait(std::chrono::milliseconds timeout);

 private:
  explicit WatchedProcess(int handle) : handle_(handle) {}
  int handle_;
};

/// Runs a console program in the caller's place: it shares our standard streams, terminal and
/// environment, and this waits for its exit code. For a program that a signal ended, 128 plus
/// the signal's number. `started` is called once it runs; a failure to start is the error.
Result<int> run_in_console(const Command& command, const std::function<void()>& started);

}  // namespace pelmora::platform
