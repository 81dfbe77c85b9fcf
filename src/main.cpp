#include <algorithm>
#include <string>
#include <vector>

#include "core/platform/console.h"
#include "desktop/application.h"
#include "features/automation/cli/desktop_cli.h"
#include "features/hub/mcp_server.h"

// The role is chosen before anything of Qt starts, so that the console roles need no display.
int main(int argc, char** argv) {
  const std::vector<std::string> arguments = pelmora::platform::enter_console_program(argc, argv);
  if (arguments.size() > 1 && arguments[1] == "--desktop-cli") {
    return pelmora::automation::run_desktop_cli({arguments.begin() + 1, arguments.end()});
  }
  // The coding tool starts the team server with "--hub-mcp" anywhere among the arguments; the
  // desktop CLI's words, which are the user's, never choose it.
  if (std::ranges::find(arguments, "--hub-mcp") != arguments.end()) {
    return pelmora::hub::run_hub_mcp(pelmora::Identity::PELMORA_IDENTITY);
  }
  return pelmora::desktop::run(pelmora::Identity::PELMORA_IDENTITY, arguments);
}
