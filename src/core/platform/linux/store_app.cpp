/*
 * Answers for a system without an app store: both launch functions ignore their argument and fail
 * with function_not_supported.
 */
#include "core/platform/store_app.h"

namespace pelmora::platform {

bool has_app_store() {
  return false;
}

Result<ProcessOutput> run_powershell(std::string_view) {
  return fail(std::make_error_code(std::errc::function_not_supported));
}

Result<> launch_packaged_app(std::string_view) {
  return fail(std::make_error_code(std::errc::function_not_supported));
}

}  // namespace pelmora::platform
