#pragma once

#include <chrono>

#include "core/base/time.h"

namespace pelmora::platform {

/// How far the machine's local clock is ahead of UTC at `time`, in its current time zone.
std::chrono::minutes utc_offset(WallTime time);

}  // namespace pelmora::platform
