#pragma once

#include <string_view>

#include "core/base/result.h"

namespace pelmora::automation {

/// The one answer to a failure of this feature's file work. The cause is logged as
/// "[desktop-cli] <cause>" and never reaches the caller.
std::unexpected<Error> local_operation_failure(std::string_view cause);

}  // namespace pelmora::automation
