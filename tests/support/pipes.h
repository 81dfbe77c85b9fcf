#pragma once

#include <chrono>
#include <future>
#include <utility>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/paths.h"

namespace pelmora {

/// Makes a named pipe at `path`; false when the system refuses.
[[nodiscard]] inline bool make_pipe(const Path& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

/// What `look` answers, run on another thread. A look that is still waiting after five seconds, as
/// one that opened the pipe at `pipe` does, fails the test; writers then come and go at the pipe,
/// each ending a wait, until the look is done.
template <class Look>
auto without_waiting_on(const Path& pipe, Look look) {
  auto looked = std::async(std::launch::async, std::move(look));
  if (looked.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "waits on the pipe " << pipe;
    while (looked.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) {
        ::close(writer);
      }
    }
  }
  return looked.get();
}

}  // namespace pelmora
