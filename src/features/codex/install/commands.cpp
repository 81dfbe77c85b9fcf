#include "features/codex/install/commands.h"

#include "core/platform/store_app.h"
#include "features/codex/install/client_profile.h"
#include "features/codex/install/desktop_app.h"
#include "features/codex/install/doctor.h"

namespace pelmora::codex {

void register_install_commands(ipc::Commands& commands, CodexLocator& locator, InstallHooks hooks) {
  commands.sync("set_codex_host", {"host"}, [&](std::string_view host) { locator.set_host(host); });
  commands.async("codex_cli_status", locator, &CodexLocator::cli_status);
  // A doctor that waits on the network must not hold up the exit for its whole time limit.
  commands.async("codex_doctor_summary", [&](std::stop_token stop) {
    return codex_doctor_summary(locator, kDiagnosticTimeout, std::move(stop));
  });
  commands.async("client_profile_env", [&] { return client_profile_env(locator); });

  commands.async("check_install_location", [] { return InstallLocationCheck{}; });
  commands.async("relocate_to_applications",
                 []() -> Result<> { return fail(std::string(kNoRelocation)); });
  commands.async("dev_tools_status", [&locator, linked = hooks.codex_is_linked] {
    const auto cli = locator.locate_cli();
    return DevToolsStatus{{.installed = cli.has_value(),
                           .applied = linked && linked(),
                           .path = cli ? std::optional(to_utf8(*cli)) : std::nullopt}};
  });
  commands.async("install_dev_tool", {"tool"}, [](std::string_view) -> Result<> {
    return fail(std::string(kNoOneClickInstall));
  });

  commands.async("detect_codex_app", [stand_in = hooks.app_stand_in] {
    if (stand_in) return CodexAppInventory{.installed = true, .display_name = "ChatGPT"};
    return detect_codex_desktop_app();
  });
  commands.async("codex_app_running", [] { return is_codex_store_app_running(); });
  commands.async("codex_app_model_runtime",
                 [&] { return list_codex_app_server_processes(locator); });
  commands.async("install_codex_app", {"via"},
                 [&locator, sources = hooks.app_sources](std::optional<InstallVia> via) {
                   return install_codex_store_app(locator.environment(), via, sources);
                 });
  // An update goes through the store like an install.
  commands.async("install_codex_app_update", [&locator, sources = hooks.app_sources] {
    return install_codex_store_app(locator.environment(), std::nullopt, sources);
  });
  commands.async("check_codex_app_update", [] { return codex_app_update_store_managed(); });
  commands.async("restart_codex_app", [restarted = hooks.app_restarted]() -> Result<> {
    TRY(restart_codex_store_app());
    if (restarted) restarted();
    return {};
  });
  commands.async("open_codex_app", []() -> Result<> {
    return prefixed("启动失败: ", platform::launch_packaged_app("OpenAI.Codex_2p2nqsd0c76g0!App"));
  });

  commands.async("tessary_codex_app_ready",
                 []() -> Result<bool> { return fail("当前系统暂不支持检查应用状态"); });
  commands.async("tessary_restart_codex_app_server",
                 []() -> Result<> { return fail("当前系统暂不支持重启当前工具连接"); });
}

}  // namespace pelmora::codex
