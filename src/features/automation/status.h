#pragma once

#include <string>

#include "core/json/value.h"
#include "features/automation/automation.h"
#include "features/automation/launcher.h"
#include "features/automation/skill.h"
#include "features/codex/config/codex_config.h"
#include "features/gateway/gateway.h"

namespace pelmora::automation {

/// What the desktop CLI status is read from.
struct StatusSources {
  std::string version;
  const gateway::Gateway& gateway;
  const codex::CodexConfig& codex;
  const Automation& automation;
  const Launcher& launcher;
  const ManagedSkill& skill;
};

/// The pages that "desktop.open" may show.
inline constexpr std::string_view kDesktopPages[] = {
    "overview",      "usage",       "connection", "settings",   "tessary", "customrelay",
    "contextwindow", "codexconfig", "skills",     "automation", "lab"};

/// `DesktopOverview`: whether the desktop can take CLI work now. Blocking: it reads Codex's
/// files.
json::Value desktop_overview(const StatusSources& sources);

/// `DesktopCliStatus`: local access, the launcher, the managed skill, the operation log and the
/// overview. Blocking. Only the skill's paths and its scan can make it fail.
Result<json::Value> desktop_cli_status(const StatusSources& sources);

}  // namespace pelmora::automation
