#include "features/codex/editors/commands.h"

#include "features/codex/editors/terminals.h"
#include "features/codex/editors/vscode.h"

namespace pelmora::codex {

void register_editor_commands(ipc::Commands& commands, const CodexLocator& locator) {
  commands.async("list_terminal_apps", [&] { return list_terminal_apps(locator.environment()); });
  commands.async("open_codex_cli", {"terminal", "directory"},
                 [&](std::string terminal, std::string directory) {
                   return open_codex_cli(locator, terminal, directory);
                 });
  commands.async("vscode_bridge_status", {"editor"},
                 [&](std::string editor) -> Result<VscodeBridgeStatus> {
                   const auto installation = TRY(vscode_read_application_name(to_path(editor)));
                   return query_vscode_bridge_status(installation, locator.environment());
                 });
  commands.async("install_vscode_bridge", {"editor"},
                 [&](std::string editor) -> Result<VscodeBridgeStatus> {
                   const auto installation = TRY(vscode_read_application_name(to_path(editor)));
                   return install_vscode_bridge(installation, locator.environment());
                 });
}

}  // namespace pelmora::codex
