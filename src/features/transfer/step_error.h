#pragma once

#include <string_view>

#include "core/base/result.h"

namespace pelmora::transfer {

/// Logs "codex chat transfer failed at <step>: <cause>" and answers with the user's `message`.
[[nodiscard]] std::unexpected<Error> transfer_step_error(std::string_view step,
                                                         std::string_view cause,
                                                         std::string_view message);

}  // namespace pelmora::transfer
