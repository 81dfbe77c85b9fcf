/*
 * Watches a process through a pidfd, which stays with that process even if its id is reused, and
 * separately runs a command in the current console until it ends.
 */
#include "core/platform/watched_process.h"

#include <utility>

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "core/platform/linux/descriptor.h"

namespace pelmora::platform {

using native::fail_errno;
using native::uninterrupted;

Result<WatchedProcess> WatchedProcess::open(std::uint32_t id) {
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0));
  if (handle < 0) return fail_errno();
  return WatchedProcess(handle);
}

WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

WatchedProcess& WatchedProcess::operator=(WatchedProcess&& other) noexcept {
  // The descriptor held before moves to `other`, whose destructor closes it.
  std::swap(handle_, other.handle_);
  return *this;
}

WatchedProcess::~WatchedProcess() {
  if (handle_ >= 0) ::close(handle_);
}

// A pidfd becomes readable when its process ends. False means no end was seen: the time ran out,
// or a signal cut the wait short. A negative timeout waits without limit.
Result<bool> WatchedProcess::wait(std::chrono::milliseconds timeout) {
  pollfd watched{.fd = handle_, .events = POLLIN, .revents = 0};
  const int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return errno == EINTR ? Result<bool>(false) : fail_errno();
  return ready > 0;
}

Result<int> run_in_console(const Command& command, const std::function<void()>& started) {
  std::vector<char*> arguments{const_cast<char*>(command.program.c_str())};
  for (const auto& argument : command.arguments) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  std::vector<std::string> assignments;
  for (const auto& [name, value] : command.environment.variables()) {
    assignments.push_back(name + '=' + value);
  }
  std::vector<char*> variables;
  // Pointers are taken only once `assignments` is complete, since its growth could move the
  // strings.
  for (auto& assignment : assignments) variables.push_back(assignment.data());
  variables.push_back(nullptr);

  pid_t id = 0;
  // No file actions are passed, so the child shares our standard streams. The error comes back as
  // the result, not in errno.
  if (const int error = ::posix_spawn(&id, arguments.front(), nullptr, nullptr, arguments.data(),
                                      variables.data())) {
    return fail_errno(error);
  }
  started();
  int status = 0;
  if (uninterrupted([&] { return ::waitpid(id, &status, 0); }) < 0) return fail_errno();
  // As shells report it: SIGKILL, number 9, gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace pelmora::platform
