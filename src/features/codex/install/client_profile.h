#pragma once

// The facts of this machine and its Codex set-up that the UI sends on with its profile, and the
// answers about where the program and its tools are installed.

#include <optional>
#include <string>

#include "core/json/record.h"
#include "features/codex/install/executables.h"

namespace pelmora::codex {

struct ClientProfile {
  /// The desktop app is not probed here.
  bool app_installed = false;
  std::optional<std::string> app_version;
  bool cli_installed = false;
  std::optional<std::string> cli_version;
  std::string os;
  std::optional<std::string> os_version;
  std::string arch;
  /// "unknown", "ours", "pac", "fixed" or "none".
  std::string system_proxy = "unknown";

  static constexpr auto json =
      record("ClientProfile", field("appInstalled", &ClientProfile::app_installed),
             field("appVersion", &ClientProfile::app_version),
             field("cliInstalled", &ClientProfile::cli_installed),
             field("cliVersion", &ClientProfile::cli_version), field("os", &ClientProfile::os),
             field("osVersion", &ClientProfile::os_version), field("arch", &ClientProfile::arch),
             field("systemProxy", &ClientProfile::system_proxy));
};

ClientProfile client_profile_env(const CodexLocator& locator);

/// `systemProxy` of the profile for the settings' owners: whether they could be read, then ours
/// before another automatic configuration before a fixed proxy.
std::string system_proxy_kind(bool probed, bool ours, bool pac, bool fixed);

struct InstallLocationCheck {
  bool ok = true;
  std::optional<std::string> reason;
  std::optional<std::string> bundle_path;

  static constexpr auto json =
      record("InstallLocationCheck", field("ok", &InstallLocationCheck::ok),
             field("reason", &InstallLocationCheck::reason),
             field("bundlePath", &InstallLocationCheck::bundle_path));
};

struct DevToolStatus {
  bool installed = false;
  /// Whether Codex's configuration selects our provider now.
  bool applied = false;
  /// Left out when nothing was found.
  std::optional<std::string> path;

  static constexpr auto json =
      record("DevToolStatus", field("installed", &DevToolStatus::installed),
             field("applied", &DevToolStatus::applied),
             field("path", &DevToolStatus::path).omitted_when_empty());
};

struct DevToolsStatus {
  DevToolStatus codex;

  static constexpr auto json = record("DevToolsStatus", field("codex", &DevToolsStatus::codex));
};

inline constexpr std::string_view kNoRelocation = "当前平台无需移动到应用程序。";
inline constexpr std::string_view kNoOneClickInstall =
    "当前平台暂不支持一键安装,请点「去官网安装」手动安装";

}  // namespace pelmora::codex
