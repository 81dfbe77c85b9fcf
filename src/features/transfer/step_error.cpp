/*
 * Splits a failure in two: the step and cause go to the log alone, and the returned error carries
 * just `message`.
 */
#include "features/transfer/step_error.h"

#include <fmt/core.h>

#include "core/base/log.h"

namespace pelmora::transfer {

std::unexpected<Error> transfer_step_error(std::string_view step, std::string_view cause,
                                           std::string_view message) {
  log_line(fmt::format("codex chat transfer failed at {}: {}", step, cause));
  return fail(std::string(message));
}

}  // namespace pelmora::transfer
