#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/process.h"

/// What each system provides for `Child`, which adds deadlines, limits and lines.
namespace pelmora::platform::native {

/// A child and our ends of its pipes. Destroying it kills the tree, unless that was released.
class Process {
 public:
  struct Inflow {
    std::string unread;
    bool open = false;
  };

  virtual ~Process() = default;

  /// Waits up to `timeout` for something to happen and brings the fields below up to date, moving
  /// at most one chunk through each pipe. Returns whether any bytes moved.
  virtual Result<bool> pump(std::chrono::milliseconds timeout) = 0;
  virtual void close_input() = 0;
  /// Brings `exit_code` up to date without waiting.
  virtual bool has_exited() = 0;
  /// Returns with `exit_code` set.
  virtual void kill_tree() = 0;
  /// Lets the descendants of a child that has exited live on.
  virtual void release_tree() = 0;

  std::uint32_t id = 0;
  /// Input that the child has yet to take. It outlives a write that was given up.
  std::string unsent;
  bool input_open = false;
  Inflow output;
  Inflow errors;
  std::optional<int> exit_code;
  /// False when `exit_code` is not the child's own: a signal ended it, or its status was lost.
  bool code_reported = true;
};

/// For both, `command.program` is an absolute path and no text holds a NUL.
Result<std::unique_ptr<Process>> spawn(const Command& command, const Pipes& pipes);
Result<> spawn_detached(const Command& command, Console console);
Result<std::optional<int>> spawn_detached_watched(const Command& command,
                                                  std::chrono::milliseconds wait);

}  // namespace pelmora::platform::native
