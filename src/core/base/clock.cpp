/*
 * Reads the system's wall and steady clocks, and sleeps so that a stop token can end the wait.
 */
#include "core/base/clock.h"

#include <condition_variable>
#include <mutex>

namespace pelmora {

WallTime SystemClock::now() const {
  return std::chrono::floor<Duration>(std::chrono::system_clock::now());
}

SteadyTime SystemClock::steady_now() const {
  return std::chrono::steady_clock::now();
}

bool SystemClock::sleep_until(SteadyTime deadline, std::stop_token stop) const {
  std::mutex mutex;
  std::unique_lock lock(mutex);
  // The predicate never holds, so a spurious wake-up goes back to waiting.
  std::condition_variable_any().wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace pelmora
