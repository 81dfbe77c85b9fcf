#pragma once

// The Codex desktop app, a package of the system's app store. Every question goes to the system
// afresh; on a system without the store the app reads as not installed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/product/product.h"
#include "features/codex/install/executables.h"

namespace pelmora::codex {

struct CodexAppInventory {
  bool supported = true;
  bool installed = false;
  std::optional<std::string> path;
  std::optional<std::string> display_name;
  /// Whether the store itself is installed; none when the system could not be asked.
  std::optional<bool> store_available;
  std::optional<std::string> version;
  std::optional<std::uint64_t> build;

  static constexpr auto json = record(
      "CodexAppInventory", field("supported", &CodexAppInventory::supported),
      field("installed", &CodexAppInventory::installed), field("path", &CodexAppInventory::path),
      field("displayName", &CodexAppInventory::display_name),
      field("storeAvailable", &CodexAppInventory::store_available),
      field("version", &CodexAppInventory::version), field("build", &CodexAppInventory::build));
};

struct CodexAppUpdateCheck {
  std::optional<std::string> installed_version;
  std::optional<std::uint64_t> installed_build;
  std::optional<std::string> latest_version;
  std::optional<std::uint64_t> latest_build;
  bool update_available = false;
  std::optional<std::string> reason;
  std::optional<std::uint64_t> latest_size;
  bool platform_managed_by_store = true;

  static constexpr auto json = record(
      "CodexAppUpdateCheck", field("installedVersion", &CodexAppUpdateCheck::installed_version),
      field("installedBuild", &CodexAppUpdateCheck::installed_build),
      field("latestVersion", &CodexAppUpdateCheck::latest_version),
      field("latestBuild", &CodexAppUpdateCheck::latest_build),
      field("updateAvailable", &CodexAppUpdateCheck::update_available),
      field("reason", &CodexAppUpdateCheck::reason),
      field("latestSize", &CodexAppUpdateCheck::latest_size),
      field("platformManagedByStore", &CodexAppUpdateCheck::platform_managed_by_store));
};

/// What the detection query printed, read into an inventory.
CodexAppInventory read_codex_app_detection(std::string_view output);

CodexAppInventory detect_codex_desktop_app();

/// The updates of a store app are the store's.
CodexAppUpdateCheck codex_app_update_store_managed();

/// The detection query for the app-server processes of the app, for its executables' folder.
std::string app_server_process_script(const Path& app_folder);

/// The app-server processes that the desktop app started, as PowerShell lists them.
Result<std::vector<std::uint32_t>> list_codex_app_server_processes(const CodexLocator& locator);

/// Whether a process of the app's package runs.
bool is_codex_store_app_running();

/// Stops the app, waits for it to go and starts it again.
Result<> restart_codex_store_app();

/// Where an install of the app starts.
enum class InstallVia { Store, WebInstaller };
constexpr auto json_form(InstallVia) {
  return spellings<InstallVia>(
      {{InstallVia::Store, "store"}, {InstallVia::WebInstaller, "webInstaller"}});
}

/// The store's page, unless the web installer is asked for or the store is known to be missing.
/// `store_check` is what asking for the store printed; none when it could not be asked.
std::string_view codex_app_install_address(std::optional<InstallVia> via,
                                           const std::optional<std::string>& store_check,
                                           const CodexAppSources& sources);

/// Hands the install over to the store or its web installer, and returns without waiting for it.
Result<> install_codex_store_app(const platform::Environment& environment,
                                 std::optional<InstallVia> via, const CodexAppSources& sources);

/// Whether `id` may name a conversation of the app: 1 to 128 ASCII letters, digits, "-" or "_".
bool is_codex_thread_id(std::string_view id);

/// Opens the conversation in the app, through its "codex://threads/" address.
Result<> open_codex_thread_in_app(const platform::Environment& environment, std::string_view id);

/// A text inside a single-quoted PowerShell literal. PowerShell also ends such a literal at the
/// typographic quotes U+2018 to U+201B, so those are doubled too.
std::string powershell_single_quoted(std::string_view text);

}  // namespace pelmora::codex
