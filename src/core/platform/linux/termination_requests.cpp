#include "core/platform/termination_requests.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "core/base/log.h"
#include "core/platform/linux/descriptor.h"
#include "core/platform/threads.h"

namespace pelmora::platform {
namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

/// What the handler writes for a signal, and what the owner writes to end the watch.
constexpr char kRequested = 'r';
constexpr char kStop = 's';

/// The pipe's end that the handler writes to, or -1.
std::atomic<int> handler_pipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only use a lock-free atomic");

/// Runs in the signal's context, so it only writes a byte: everything else happens on the watch's
/// thread. A full pipe holds a request already, so a write that fails loses nothing.
extern "C" void on_signal(int) {
  const int saved = errno;
  const int pipe_end = handler_pipe.load(std::memory_order_relaxed);
  if (pipe_end >= 0) std::ignore = ::write(pipe_end, &kRequested, 1);
  errno = saved;
}

}  // namespace

struct TerminationRequests::Watch {
  native::Descriptor read_end;
  native::Descriptor write_end;
  std::array<struct sigaction, kSignals.size()> earlier{};
  std::thread thread;
};

TerminationRequests::TerminationRequests(std::function<void()> on_request) {
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    log_line("Cannot watch for requests to end the program: " +
             native::fail_errno().error().message);
    return;
  }
  watch_ = std::make_unique<Watch>();
  watch_->read_end = native::Descriptor(ends[0]);
  watch_->write_end = native::Descriptor(ends[1]);
  // The handler must never wait, however many signals come.
  ::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  handler_pipe.store(ends[1]);

  watch_->thread = std::thread([read_end = ends[0], on_request = std::move(on_request)] {
    name_this_thread("termination");
    bool requested = false;
    for (;;) {
      char byte = 0;
      const auto count = native::uninterrupted([&] { return ::read(read_end, &byte, 1); });
      if (count <= 0 || byte == kStop) return;
      if (!std::exchange(requested, true)) on_request();
    }
  });

  struct sigaction action{};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], &action, &watch_->earlier[i]);
  }
}

TerminationRequests::~TerminationRequests() {
  if (!watch_) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], &watch_->earlier[i], nullptr);
  }
  handler_pipe.store(-1);
  // Blocking now: the stop must not be lost to a pipe that signals have filled.
  const int write_end = watch_->write_end.get();
  ::fcntl(write_end, F_SETFL, ::fcntl(write_end, F_GETFL) & ~O_NONBLOCK);
  std::ignore = native::uninterrupted([&] { return ::write(write_end, &kStop, 1); });
  watch_->thread.join();
}

}  // namespace pelmora::platform
