#include "core/platform/software_inventory.h"

#include "core/platform/process.h"

namespace pelmora::platform {

Result<std::string> read_software_inventory(std::string_view windows_script) {
  constexpr std::size_t kMaxOutput = 4 * 1024 * 1024;
  auto ran =
      run({"powershell.exe",
           {"-NoLogo", "-NoProfile", "-NonInteractive", "-Command", std::string(windows_script)},
           Environment::current()},
          {.deadline = Deadline::after(std::chrono::seconds(15)), .max_output = kMaxOutput});
  if (!ran) {
    if (ran.error().code == kTimedOut || ran.error().code == kTooMuchOutput) {
      return fail("inventory incomplete or timed out");
    }
    return fail("inventory spawn: " + ran.error().message);
  }
  if (!ran->succeeded()) return fail("inventory incomplete or timed out");
  return std::move(ran->output);
}

}  // namespace pelmora::platform
