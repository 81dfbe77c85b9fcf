/*
 * Builds the two JSON reports on the desktop's state from the objects in StatusSources, changing
 * none of them itself. desktop_overview() tells whether the desktop can take work, and
 * desktop_cli_status() embeds it beside the launcher, skill and log details.
 */
#include "features/automation/status.h"

#include "core/base/utf8.h"
#include "core/json/json.h"
#include "features/codex/config/relay_status.h"

namespace pelmora::automation {
namespace {

/// The gateway runs with an upstream, and Codex's selected provider is ours, unchanged since it
/// was applied, and points at this gateway's port.
bool relay_ready(const gateway::CodexProxyStatus& gateway, const codex::CodexConfig& codex) {
  // The port is optional, so this test has to come before it is dereferenced below.
  if (!gateway.running || !gateway.upstream_configured || !gateway.port) return false;
  const auto relay = codex::inspect_codex_relay_link(codex);
  if (!relay) return false;
  // The address is compared as text: the same server under another host name, or with a trailing
  // slash, counts as not ready.
  return relay->config_readable && relay->config_owner == "desktop" && relay->link_drift.empty() &&
         relay->base_url == "http://127.0.0.1:" + std::to_string(*gateway.port) + "/v1";
}

}  // namespace

json::Value desktop_overview(const StatusSources& sources) {
  // Read once, so that "relayReady" and "proxyRunning" describe the same moment.
  const gateway::CodexProxyStatus gateway = sources.gateway.status();
  json::Array pages;
  for (const auto page : kDesktopPages) pages.emplace_back(page);
  // Without a home, "codexHome" gets an empty JSON value and the overview still succeeds.
  const auto home = sources.codex.home();
  return json::Object{
      {"desktopRunning", true},
      {"version", sources.version},
      {"relayReady", relay_ready(gateway, sources.codex)},
      {"proxyRunning", gateway.running},
      {"pages", std::move(pages)},
      {"managementReady", sources.automation.ui_ready()},
      {"codexHome", home ? json::Value(to_utf8(*home)) : json::Value()},
      {"cliPath", to_utf8(sources.launcher.path())},
  };
}

Result<json::Value> desktop_cli_status(const StatusSources& sources) {
  const bool installed = sources.launcher.installed();
  const Path skill_path = TRY(sources.skill.path());
  // A managed legacy copy beside a user's file at the current path makes "skillInstalled" and
  // "skillConflict" both true.
  const ManagedSkillScan scan = TRY(sources.skill.scan());
  json::Array skill_paths;
  for (const auto& path : scan.managed) skill_paths.emplace_back(to_utf8(path));
  json::Array logs;
  for (const auto& entry : sources.automation.recent_operations()) {
    logs.push_back(json::to_value(entry));
  }
  return json::Object{
      {"enabled", sources.automation.running()},
      {"installed", installed},
      {"cliPath", to_utf8(sources.launcher.path())},
      {"skillInstalled", !scan.managed.empty()},
      {"skillUpdateAvailable", scan.outdated},
      {"skillConflict", scan.foreign_at_current},
      {"skillInstalledPaths", std::move(skill_paths)},
      {"skillPath", to_utf8(skill_path)},
      {"logs", std::move(logs)},
      {"desktop", desktop_overview(sources)},
  };
}

}  // namespace pelmora::automation
