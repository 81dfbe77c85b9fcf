#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace pelmora::platform {

/// What a cache compares to learn whether a source that it read may have changed since: a file,
/// or a key of the registry. Equal stamps mean the source is as it was, unless it had changed
/// within the last moments before the stamp was taken (see `is_settled`).
struct ChangeStamp {
  /// Which file, of what size, and anything else that a change moves. All 0 when the source
  /// does not exist.
  std::array<std::uint64_t, 4> identity{};
  /// The time of the source's last change that the system keeps, in nanoseconds since 1970.
  std::int64_t changed_ns = 0;
  /// When the stamp was taken, on the same clock.
  std::int64_t taken_ns = 0;

  bool same_source_state(const ChangeStamp& other) const {
    return identity == other.identity && changed_ns == other.changed_ns;
  }

  /// Whether the source had not changed for a while when the stamp was taken. The system keeps
  /// times of change in coarse ticks (two seconds on FAT volumes), so a source changed again
  /// within the tick of its last change may keep its stamp: only a settled stamp vouches for it.
  bool is_settled() const {
    constexpr std::int64_t kTicks =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::seconds(3)).count();
    return taken_ns - changed_ns >= kTicks;
  }
};

/// Now, as `ChangeStamp` counts it.
inline std::int64_t change_stamp_clock() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace pelmora::platform
