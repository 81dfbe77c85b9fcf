#include "core/platform/keep_awake.h"

#include <windows.h>

#include <condition_variable>
#include <thread>

#include "core/platform/threads.h"

namespace pelmora::platform {
namespace {

/// Windows keeps an execution state for each thread, so a request needs a thread that stays.
void hold_until_stopped(std::stop_token stop, EXECUTION_STATE flags) {
  name_this_thread("prevent-sleep");
  ::SetThreadExecutionState(ES_CONTINUOUS | flags);
  std::mutex mutex;
  std::unique_lock lock(mutex);
  std::condition_variable_any().wait(lock, stop, [] { return false; });
  ::SetThreadExecutionState(ES_CONTINUOUS);
}

}  // namespace

Result<std::unique_ptr<KeepAwake::Hold>> KeepAwake::start_hold(Request request) const {
  struct Worker : Hold {
    explicit Worker(EXECUTION_STATE flags) : thread(hold_until_stopped, flags) {}
    std::jthread thread;
  };

  try {
    return std::make_unique<Worker>((request.system ? ES_SYSTEM_REQUIRED : 0) |
                                    (request.display ? ES_DISPLAY_REQUIRED : 0));
  } catch (const std::system_error& error) {
    return fail(error.code());
  }
}

}  // namespace pelmora::platform
