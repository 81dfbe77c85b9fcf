#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/platform/environment.h"

namespace pelmora::platform {

namespace native {
class Process;
}

/// A program to start. No shell sees it: each argument arrives as it stands, also in a Windows
/// ".cmd" or ".bat" script.
struct Command {
  /// A path, or a bare name to look for on the PATH of `environment`.
  Path program;
  std::vector<std::string> arguments = {};
  /// All of the child's variables; nothing else is inherited.
  Environment environment;
  /// Empty for this process's own.
  Path working_folder = {};
};

/// When to give up waiting for a child. One deadline can span a whole exchange. The default never
/// passes.
struct Deadline {
  std::chrono::steady_clock::time_point time = std::chrono::steady_clock::time_point::max();
  std::stop_token stop = {};

  static Deadline after(std::chrono::milliseconds timeout, std::stop_token stop = {}) {
    return {std::chrono::steady_clock::now() + timeout, std::move(stop)};
  }
};

/// The `Error::code`s of a wait that was given up.
inline constexpr std::errc kTimedOut = std::errc::timed_out;
inline constexpr std::errc kStopped = std::errc::operation_canceled;
inline constexpr std::errc kTooMuchOutput = std::errc::value_too_large;

inline constexpr std::size_t kDefaultMaxOutput = 16 * 1024 * 1024;

/// What a child left when it ended by itself.
struct ProcessOutput {
  /// For a child that a signal ended, 128 plus the signal's number.
  int exit_code = 0;
  std::string output;
  std::string errors;
  /// False when the child gave no code of its own: a signal ended it, or its status was lost.
  bool code_reported = true;

  bool succeeded() const { return exit_code == 0; }
};

/// Which of a child's standard streams are pipes to us. The others are the null device.
struct Pipes {
  bool input = false;
  bool output = false;
  bool errors = false;
  /// More unread standard output than this is `kTooMuchOutput`. Standard error is cut off here.
  std::size_t max_output = kDefaultMaxOutput;
};

/// A running program. It has no console window and inherits nothing but its standard streams.
/// Destroying it ends the program and all that it started. Every wait serves all pipes, so neither
/// side can block the other. Not thread-safe: interrupt a wait through its deadline's stop token.
class Child {
 public:
  static Result<Child> start(const Command& command, Pipes pipes = {});

  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  std::uint32_t id() const;

  /// Writes all of `bytes` to the child's input; `errc::broken_pipe` when it no longer reads.
  Result<> write(std::string_view bytes, const Deadline& deadline);
  void close_input();

  /// The next line of output without its line feed, or nothing once the output has ended. The
  /// last line needs no line feed.
  Result<std::optional<std::string>> read_line(const Deadline& deadline);
  /// The next bytes of output, as soon as there are any; empty once the output has ended.
  Result<std::string> read_some(const Deadline& deadline);

  /// Does not wait.
  bool is_running();
  /// Closes the input, waits for the child to exit and returns the output not yet read. What the
  /// child leaves running is then no longer ours, and stays.
  Result<ProcessOutput> finish(const Deadline& deadline);
  /// Ends the child and all its descendants, and waits until the child is gone.
  void kill_tree();

 private:
  Child(std::unique_ptr<native::Process> process, std::size_t max_output);
  Result<> pump_until(const std::function<bool()>& done, const Deadline& deadline);
  Result<> enforce_output_limit();

  std::unique_ptr<native::Process> process_;
  std::size_t max_output_;
};

struct RunOptions {
  /// The child's standard input.
  std::string_view input = {};
  Deadline deadline = {};
  std::size_t max_output = kDefaultMaxOutput;
};

/// Runs `command` to its end; any exit code is a success of this call. When the wait is given up,
/// the child's whole tree is ended.
Result<ProcessOutput> run(const Command& command, const RunOptions& options = {});

/// Whether a detached console program gets a window. Only Windows makes the difference.
enum class Console { Hidden, NewWindow };

/// Starts a program that lives on by itself, also after this process has ended.
Result<> start_detached(const Command& command, Console console = Console::Hidden);

/// As `start_detached`, and waits up to `wait` for the program to end: gives its exit code when it
/// ended by then, none when it runs on, as it then may for as long as it likes.
Result<std::optional<int>> start_detached_watched(const Command& command,
                                                  std::chrono::milliseconds wait);

std::uint32_t current_process_id();

/// Whether some process with this id is running.
bool is_process_running(std::uint32_t id);

/// Whether a process with this id runs that had started by `time`. Ids are given again to new
/// processes, so one started later cannot be what wrote a file last changed at `time`. When its
/// start cannot be read, a running process counts as started in time.
bool is_process_running_since(std::uint32_t id, std::chrono::system_clock::time_point time);

}  // namespace pelmora::platform
