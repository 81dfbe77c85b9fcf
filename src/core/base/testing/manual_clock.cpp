/*
 * Derives both clocks from offsets that the test moves by hand. Sleepers enter their deadlines in
 * a shared set and wait on one condition, which also serves the test that waits for them; one
 * mutex guards it all.
 */
#include "core/base/testing/manual_clock.h"

namespace pelmora {

void ManualClock::advance(Duration duration) {
  const std::lock_guard lock(mutex_);
  elapsed_ += duration;
  changed_.notify_all();
}

void ManualClock::move_wall(Duration duration) {
  const std::lock_guard lock(mutex_);
  // Nobody is notified, since sleeps depend on steady time alone.
  wall_moved_ += duration;
}

void ManualClock::wait_for_sleepers(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    // A deadline equal to the present is already over, so that sleeper is not counted even if it
    // has yet to remove its entry.
    const auto ahead = std::distance(deadlines_.upper_bound(steady_now_locked()), deadlines_.end());
    return static_cast<std::size_t>(ahead) >= count;
  });
}

WallTime ManualClock::now() const {
  const std::lock_guard lock(mutex_);
  return start_ + elapsed_ + wall_moved_;
}

SteadyTime ManualClock::steady_now() const {
  const std::lock_guard lock(mutex_);
  return steady_now_locked();
}

SteadyTime ManualClock::steady_now_locked() const {
  // Well away from zero, so that a default time point counts as long ago.
  return SteadyTime(std::chrono::years(1) + elapsed_);
}

bool ManualClock::sleep_until(SteadyTime deadline, std::stop_token stop) const {
  std::unique_lock lock(mutex_);
  // Equal deadlines get an entry each, and erasing by iterator removes only this sleeper's own.
  const auto entry = deadlines_.insert(deadline);
  changed_.notify_all();
  changed_.wait(lock, stop, [&] { return steady_now_locked() >= deadline; });
  deadlines_.erase(entry);
  return !stop.stop_requested();
}

}  // namespace pelmora
