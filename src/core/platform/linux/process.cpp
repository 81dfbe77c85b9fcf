#include <array>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "core/platform/linux/descriptor.h"
#include "core/platform/linux/process_table.h"
#include "core/platform/native_process.h"

namespace pelmora::platform::native {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kChunkSize = 64 * 1024;
constexpr int kSignalExitBase = 128;
/// How often to look for the child's exit where a sandbox or an old kernel gives no pidfd.
constexpr std::chrono::milliseconds kExitPollInterval = 10ms;

/// The child's three standard streams, by number. A closed one is the null device.
using Streams = std::array<Descriptor, 3>;

/// All that `posix_spawn` needs, laid out beforehand so that starting allocates nothing.
class Launch {
 public:
  Launch(const Command& command, const Streams& streams) {
    arguments_.push_back(const_cast<char*>(command.program.c_str()));
    for (const auto& argument : command.arguments) {
      arguments_.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments_.push_back(nullptr);
    for (const auto& [name, value] : command.environment.variables()) {
      assignments_.push_back(name + '=' + value);
    }
    for (auto& assignment : assignments_) variables_.push_back(assignment.data());
    variables_.push_back(nullptr);
    plan_descriptors(streams, command.working_folder);
    plan_session();
  }
  Launch(const Launch&) = delete;
  ~Launch() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }

  /// Returns 0 or an error number.
  int start(pid_t& id) const {
    return ::posix_spawn(&id, arguments_.front(), &actions_, &attributes_, arguments_.data(),
                         variables_.data());
  }

 private:
  void plan_descriptors(const Streams& streams, const Path& folder) {
    ::posix_spawn_file_actions_init(&actions_);
    for (int number = 0; const auto& stream : streams) {
      if (stream) {
        ::posix_spawn_file_actions_adddup2(&actions_, stream.get(), number++);
      } else {
        ::posix_spawn_file_actions_addopen(&actions_, number++, "/dev/null", O_RDWR, 0);
      }
    }
    // Libraries open sockets without close-on-exec, and a child would keep their ports bound.
    ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    if (!folder.empty()) ::posix_spawn_file_actions_addchdir_np(&actions_, folder.c_str());
  }

  /// A session of its own marks the tree. Signals that we ignore or block are no business of its.
  void plan_session() {
    sigset_t signals;
    ::posix_spawnattr_init(&attributes_);
    ::sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&attributes_, &signals);
    ::sigfillset(&signals);
    ::posix_spawnattr_setsigdefault(&attributes_, &signals);
    ::posix_spawnattr_setflags(&attributes_,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  std::vector<char*> arguments_;
  std::vector<std::string> assignments_;
  std::vector<char*> variables_;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

/// `write`, but a reader that has gone is an error and not the end of this process.
Result<std::size_t> write_without_sigpipe(int descriptor, std::string_view bytes) {
  sigset_t sigpipe, before;
  ::sigemptyset(&sigpipe);
  ::sigaddset(&sigpipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &sigpipe, &before);
  const auto count = ::write(descriptor, bytes.data(), bytes.size());
  const int error = count < 0 ? errno : 0;
  const timespec at_once{};
  uninterrupted([&] { return ::sigtimedwait(&sigpipe, nullptr, &at_once); });
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

  if (error == EAGAIN) return 0;
  if (error != 0) return fail_errno(error);
  return count;
}

class LinuxProcess final : public Process {
 public:
  LinuxProcess(pid_t child, Streams pipes)
      : pipes_(std::move(pipes)), exit_(static_cast<int>(::syscall(SYS_pidfd_open, child, 0))) {
    id = child;
    input_open = static_cast<bool>(pipes_[STDIN_FILENO]);
    output.open = static_cast<bool>(pipes_[STDOUT_FILENO]);
    errors.open = static_cast<bool>(pipes_[STDERR_FILENO]);
  }

  // The child is reaped only here. Until then its id, which names the tree, cannot be reused.
  ~LinuxProcess() override {
    kill_tree();
    uninterrupted([&] { return ::waitpid(id, nullptr, 0); });
  }

  Result<bool> pump(std::chrono::milliseconds timeout) override {
    std::array<pollfd, 4> watched = {{
        {unsent.empty() ? -1 : pipes_[STDIN_FILENO].get(), POLLOUT, 0},
        {pipes_[STDOUT_FILENO].get(), POLLIN, 0},
        {pipes_[STDERR_FILENO].get(), POLLIN, 0},
        {exit_code ? -1 : exit_.get(), POLLIN, 0},
    }};
    if (!exit_) timeout = std::min(timeout, kExitPollInterval);
    const auto milliseconds = static_cast<int>(timeout.count());
    if (::poll(watched.data(), watched.size(), milliseconds) < 0 && errno != EINTR) {
      return fail_errno();
    }

    has_exited();
    const bool sent = send();
    const bool got_output = receive(pipes_[STDOUT_FILENO], output);
    const bool got_errors = receive(pipes_[STDERR_FILENO], errors);
    return sent || got_output || got_errors;
  }

  void close_input() override {
    pipes_[STDIN_FILENO] = Descriptor();
    input_open = false;
  }

  bool has_exited() override {
    note_exit(WNOHANG);
    return exit_code.has_value();
  }

  void kill_tree() override {
    if (std::exchange(owns_tree_, false)) kill_session_tree(id);
    note_exit(0);
  }

  void release_tree() override { owns_tree_ = false; }

 private:
  bool send() {
    if (unsent.empty() || !input_open) return false;
    const auto count = write_without_sigpipe(pipes_[STDIN_FILENO].get(), unsent);
    if (!count) close_input();
    unsent.erase(0, count.value_or(0));
    return count.value_or(0) > 0;
  }

  static bool receive(Descriptor& pipe, Inflow& inflow) {
    if (!pipe) return false;
    std::array<char, kChunkSize> chunk;
    const auto count = ::read(pipe.get(), chunk.data(), chunk.size());
    if (count > 0) {
      inflow.unread.append(chunk.data(), count);
    } else if (count == 0 || errno != EAGAIN) {
      pipe = Descriptor();
      inflow.open = false;
    }
    return count > 0;
  }

  void note_exit(int flags) {
    if (exit_code) return;
    siginfo_t info{};
    if (uninterrupted([&] { return ::waitid(P_PID, id, &info, WEXITED | WNOWAIT | flags); }) < 0) {
      // Someone else reaped it, so the status is lost and the id may be another's by now.
      exit_code = -1;
      code_reported = false;
      owns_tree_ = false;
    } else if (info.si_pid != 0) {
      code_reported = info.si_code == CLD_EXITED;
      exit_code = code_reported ? info.si_status : kSignalExitBase + info.si_status;
    }
  }

  Streams pipes_;
  Descriptor exit_;
  bool owns_tree_ = true;
};

/// Makes the pipe of the standard stream `number`. Our end never blocks.
Result<> connect(int number, Streams& ours, Streams& theirs) {
  std::array<int, 2> ends;
  if (::pipe2(ends.data(), O_CLOEXEC) < 0) return fail_errno();
  if (number == STDIN_FILENO) std::swap(ends[0], ends[1]);
  ours[number] = Descriptor(ends[0]);
  theirs[number] = Descriptor(ends[1]);
  if (::fcntl(ends[0], F_SETFL, O_NONBLOCK) < 0) return fail_errno();
  return {};
}

}  // namespace

Result<std::unique_ptr<Process>> spawn(const Command& command, const Pipes& pipes) {
  Streams ours, theirs;
  if (pipes.input) TRY(connect(STDIN_FILENO, ours, theirs));
  if (pipes.output) TRY(connect(STDOUT_FILENO, ours, theirs));
  if (pipes.errors) TRY(connect(STDERR_FILENO, ours, theirs));

  pid_t id = 0;
  if (const int error = Launch(command, theirs).start(id)) return fail_errno(error);
  return std::make_unique<LinuxProcess>(id, std::move(ours));
}

// A go-between starts the program and exits, so that init adopts it and nobody here must reap it.
Result<> spawn_detached(const Command& command, Console) {
  const Launch launch(command, Streams());
  const pid_t go_between = ::fork();
  if (go_between < 0) return fail_errno();
  if (go_between == 0) {
    pid_t id = 0;
    ::_exit(launch.start(id));
  }

  int status = 0;
  if (uninterrupted([&] { return ::waitpid(go_between, &status, 0); }) < 0) return fail_errno();
  if (status != 0) return fail_errno(WIFEXITED(status) ? WEXITSTATUS(status) : EINTR);
  return {};
}

/// What the go-between of a watched start tells: how the start went, and how the program ended.
struct WatchReport {
  int start_error = 0;
  bool ended = false;
  int exit_code = 0;
};

Result<std::optional<int>> spawn_detached_watched(const Command& command,
                                                  std::chrono::milliseconds wait) {
  const Launch launch(command, Streams());
  std::array<int, 2> ends;
  if (::pipe2(ends.data(), O_CLOEXEC) < 0) return fail_errno();
  const Descriptor reader(ends[0]);
  Descriptor writer(ends[1]);
  const auto wait_ns = std::chrono::nanoseconds(wait).count();

  // Only what is safe after a fork in a threaded process, until the go-between exits.
  const pid_t go_between = ::fork();
  if (go_between < 0) return fail_errno();
  if (go_between == 0) {
    WatchReport report;
    pid_t id = 0;
    report.start_error = launch.start(id);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto deadline = now.tv_sec * 1'000'000'000LL + now.tv_nsec + wait_ns;
    while (report.start_error == 0) {
      int status = 0;
      if (::waitpid(id, &status, WNOHANG) == id) {
        report.ended = true;
        report.exit_code =
            WIFEXITED(status) ? WEXITSTATUS(status) : kSignalExitBase + WTERMSIG(status);
        break;
      }
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec * 1'000'000'000LL + now.tv_nsec >= deadline) break;
      const timespec pause{0, 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
    const ssize_t written = ::write(writer.get(), &report, sizeof(report));
    ::_exit(written == sizeof(report) ? 0 : 1);
  }
  writer = Descriptor();

  WatchReport report;
  const auto count = uninterrupted([&] { return ::read(reader.get(), &report, sizeof(report)); });
  int status = 0;
  uninterrupted([&] { return ::waitpid(go_between, &status, 0); });
  if (count != sizeof(report)) return fail("the watch of a started program ended early");
  if (report.start_error != 0) return fail_errno(report.start_error);
  if (!report.ended) return std::nullopt;
  return report.exit_code;
}

}  // namespace pelmora::platform::native
