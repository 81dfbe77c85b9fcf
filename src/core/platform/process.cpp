/*
 * Starts child programs and exchanges bytes with them on top of the native process layer.
 * `prepare` checks a command and settles its program before anything is spawned. After that,
 * reading, writing and waiting for the exit each hand a condition to `pump_until`, which pumps the
 * pipes in short turns until the condition holds or the deadline gives up. They share the buffers
 * in `process_`, so output that comes in during a write is there for a later read.
 */
#include "core/platform/process.h"

#include <algorithm>

#include "core/base/paths.h"
#include "core/platform/native_process.h"

namespace pelmora::platform {
namespace {

using namespace std::chrono_literals;

/// How long a stop request may go unnoticed. It is polled, because destroying a
/// `std::stop_callback` while it runs can hang with MinGW's GCC 12.
constexpr std::chrono::milliseconds kLongestPump = 50ms;

std::unexpected<Error> fail_with(std::errc reason) {
  return fail(std::make_error_code(reason));
}

// A stop request wins over a deadline that has passed as well. The wait is capped so that the next
// check comes soon, and rounded up so that the last fraction does not become a zero wait that
// spins: 120 ms left gives 50 ms, 0.3 ms left gives 1 ms.
Result<std::chrono::milliseconds> next_wait(const Deadline& deadline) {
  if (deadline.stop.stop_requested()) return fail_with(kStopped);
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline.time) return fail_with(kTimedOut);
  const auto left = std::min<std::chrono::nanoseconds>(deadline.time - now, kLongestPump);
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

/// A NUL would silently cut its text short, and "=" would turn one variable into another.
bool is_expressible(const Command& command) {
  const auto has_nul = [](std::string_view text) { return text.contains('\0'); };
  const auto is_malformed = [&](const auto& variable) {
    const auto& [name, value] = variable;
    return name.empty() || name.contains('=') || has_nul(name) || has_nul(value);
  };
  return !has_nul(to_utf8(command.program)) && !has_nul(to_utf8(command.working_folder)) &&
         std::ranges::none_of(command.arguments, has_nul) &&
         std::ranges::none_of(command.environment.variables(), is_malformed);
}

/// Settles which file runs, so that the child's working folder has no say in it.
Result<Command> prepare(Command command) {
  if (!is_expressible(command)) return fail_with(std::errc::invalid_argument);
  if (!command.program.has_parent_path()) {
    auto found = command.environment.find_program(to_utf8(command.program));
    if (!found) return fail_with(std::errc::no_such_file_or_directory);
    command.program = std::move(*found);
  }
  std::error_code error;
  // A relative path is taken from this process's current folder.
  command.program = std::filesystem::absolute(command.program, error);
  if (error) return fail(error);
  return command;
}

}  // namespace

Result<Child> Child::start(const Command& command, Pipes pipes) {
  const auto prepared = TRY(prepare(command));
  auto process = TRY(native::spawn(prepared, pipes));
  return Child(std::move(process), pipes.max_output);
}

Child::Child(std::unique_ptr<native::Process> process, std::size_t max_output)
    : process_(std::move(process)), max_output_(max_output) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

std::uint32_t Child::id() const {
  return process_->id;
}

Result<> Child::write(std::string_view bytes, const Deadline& deadline) {
  process_->unsent += bytes;
  TRY(pump_until([&] { return process_->unsent.empty() || !process_->input_open; }, deadline));
  // This also holds for empty `bytes` without an input pipe, which is how `run` gets by when it
  // has no input.
  if (process_->unsent.empty()) return {};
  process_->unsent.clear();
  return fail_with(std::errc::broken_pipe);
}

void Child::close_input() {
  process_->close_input();
}

Result<std::optional<std::string>> Child::read_line(const Deadline& deadline) {
  std::string& unread = process_->output.unread;
  std::size_t length = 0;
  const auto has_line = [&] {
    // `length` doubles as the place to search from, so each turn looks only at new bytes. With
    // "ab" unread it becomes 2; when "\ncd" follows, the line feed is found at 2, the line is "ab"
    // and "cd" stays unread.
    length = std::min(unread.find('\n', length), unread.size());
    return length < unread.size() || !process_->output.open;
  };
  TRY(pump_until(has_line, deadline));
  if (unread.empty()) return std::nullopt;
  // One pump can bring in a long line together with its line feed, which ends the wait before the
  // limit is checked there.
  if (length > max_output_) return fail_with(kTooMuchOutput);

  std::string line = unread.substr(0, length);
  // After a last line without a line feed the count is one past the end, which `erase` clips.
  unread.erase(0, length + 1);
  return line;
}

Result<std::string> Child::read_some(const Deadline& deadline) {
  auto& output = process_->output;
  TRY(pump_until([&] { return !output.unread.empty() || !output.open; }, deadline));
  return std::exchange(output.unread, {});
}

bool Child::is_running() {
  return !process_->has_exited();
}

Result<ProcessOutput> Child::finish(const Deadline& deadline) {
  close_input();
  TRY(pump_until([&] { return process_->exit_code.has_value(); }, deadline));

  // A descendant may hold the pipes open for ever, so take what is in them and wait for no end.
  for (bool more = true; more;) {
    more = TRY(process_->pump(0ms));
    TRY(enforce_output_limit());
    // Only the check matters here, not the time it returns: a descendant that keeps writing could
    // otherwise hold this loop past the deadline or a stop request.
    if (more) TRY(next_wait(deadline));
  }

  // Only a finish that got this far lets go of the tree. After an earlier failure the `Child`
  // still owns it, and ends it when destroyed.
  process_->release_tree();
  return ProcessOutput{*process_->exit_code, std::exchange(process_->output.unread, {}),
                       std::exchange(process_->errors.unread, {}), process_->code_reported};
}

void Child::kill_tree() {
  process_->kill_tree();
}

// `done` is asked first, so what is already buffered can be returned even when the deadline has
// passed.
Result<> Child::pump_until(const std::function<bool()>& done, const Deadline& deadline) {
  while (!done()) {
    const auto timeout = TRY(next_wait(deadline));
    TRY(enforce_output_limit());
    TRY(process_->pump(timeout));
  }
  return {};
}

Result<> Child::enforce_output_limit() {
  std::string& errors = process_->errors.unread;
  if (errors.size() > max_output_) errors.resize(max_output_);
  if (process_->output.unread.size() > max_output_) return fail_with(kTooMuchOutput);
  return {};
}

Result<ProcessOutput> run(const Command& command, const RunOptions& options) {
  auto child = TRY(Child::start(command, {.input = !options.input.empty(),
                                          .output = true,
                                          .errors = true,
                                          .max_output = options.max_output}));
  // A child may well exit without reading its input; its exit code tells the rest.
  const auto written = child.write(options.input, options.deadline);
  if (!written && written.error().code != std::errc::broken_pipe) {
    return std::unexpected(written.error());
  }
  return child.finish(options.deadline);
}

Result<> start_detached(const Command& command, Console console) {
  const auto prepared = TRY(prepare(command));
  return native::spawn_detached(prepared, console);
}

Result<std::optional<int>> start_detached_watched(const Command& command,
                                                  std::chrono::milliseconds wait) {
  const auto prepared = TRY(prepare(command));
  return native::spawn_detached_watched(prepared, wait);
}

}  // namespace pelmora::platform
