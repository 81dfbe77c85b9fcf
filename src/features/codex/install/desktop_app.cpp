#include "features/codex/install/desktop_app.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/base/text.h"
#include "core/json/json.h"
#include "core/platform/opener.h"
#include "core/platform/store_app.h"

namespace pelmora::codex {
namespace {

using std::chrono::steady_clock;

constexpr std::string_view kApplicationId = "OpenAI.Codex_2p2nqsd0c76g0!App";
constexpr std::string_view kProcessPathPattern = "*OpenAI.Codex_*2p2nqsd0c76g0*";

constexpr std::string_view kDetectionScript = R"(
if (Get-AppxPackage -Name Microsoft.WindowsStore) { 'store:yes' } else { 'store:no' }
$package = Get-AppxPackage -Name OpenAI.Codex | Select-Object -First 1
if (-not $package) { 'missing'; return }
'version:' + $package.Version
$entry = Get-StartApps | Where-Object { $_.AppID -eq 'OpenAI.Codex_2p2nqsd0c76g0!App' } | Select-Object -First 1
if ($entry.Name -match 'Codex') { 'installed:Codex' } else { 'installed:ChatGPT' })";

std::string display_name_of(std::string_view name) {
  name = trim(name);
  while (const auto stem = strip_suffix(name, ".app")) name = *stem;
  return std::string(name);
}

/// Waits while `running()` differs from `wanted`, at most `limit`, asking every `step`.
bool wait_until(bool wanted, steady_clock::duration limit, steady_clock::duration step) {
  const auto end = steady_clock::now() + limit;
  while (is_codex_store_app_running() != wanted && steady_clock::now() < end) {
    std::this_thread::sleep_for(step);
  }
  return is_codex_store_app_running() == wanted;
}

}  // namespace

std::string powershell_single_quoted(std::string_view text) {
  std::string quoted;
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view rest = text.substr(at);
    std::size_t size = 1;
    bool is_quote = rest.front() == '\'';
    // U+2018 to U+201B are E2 80 98 to E2 80 9B.
    if (rest.size() >= 3 && rest.starts_with("\xE2\x80") &&
        static_cast<unsigned char>(rest[2]) >= 0x98 &&
        static_cast<unsigned char>(rest[2]) <= 0x9B) {
      size = 3;
      is_quote = true;
    }
    quoted.append(rest.substr(0, size));
    if (is_quote) quoted.append(rest.substr(0, size));
    at += size;
  }
  return quoted;
}

CodexAppInventory read_codex_app_detection(std::string_view output) {
  CodexAppInventory inventory{.store_available = false};
  bool decided = false;
  for (const std::string_view raw : split_lines(output)) {
    const std::string_view line = trim(raw);
    if (line == "store:yes") inventory.store_available = true;
    if (!inventory.version) {
      if (const auto version = strip_prefix(line, "version:"))
        inventory.version = std::string(*version);
    }
    if (decided) continue;
    if (line == "missing") {
      decided = true;
    } else if (const auto name = strip_prefix(line, "installed:")) {
      decided = true;
      inventory.installed = true;
      const std::string shown = display_name_of(*name);
      if (equals_ignoring_ascii_case(shown, "codex") ||
          equals_ignoring_ascii_case(shown, "chatgpt")) {
        inventory.display_name = "ChatGPT";
      }
    }
  }
  return inventory;
}

CodexAppInventory detect_codex_desktop_app() {
  if (!platform::has_app_store()) return {.supported = false};
  const auto ran = platform::run_powershell(kDetectionScript);
  if (!ran || !ran->succeeded()) return {};
  return read_codex_app_detection(ran->output);
}

CodexAppUpdateCheck codex_app_update_store_managed() {
  const CodexAppInventory app = detect_codex_desktop_app();
  return {.installed_version = app.version,
          .installed_build = app.build,
          .reason = "当前平台的官方客户端由系统应用商店负责更新"};
}

std::string app_server_process_script(const Path& app_folder) {
  const std::string folder = powershell_single_quoted(to_utf8(app_folder));
  return "$ErrorActionPreference = 'Stop'\n"
         "$all = @(Get-CimInstance Win32_Process)\n"
         "$byId = @{}; foreach ($p in $all) { $byId[$p.ProcessId] = $p }\n"
         "$ids = @(foreach ($p in $all) {\n"
         "  $parent = $byId[$p.ParentProcessId]\n"
         "  if (($p.ExecutablePath -like '" +
         std::string(kProcessPathPattern) + "' -or $p.ExecutablePath -like '" + folder +
         "\\*\\codex.exe') -and\n"
         "      $p.CommandLine -match '(?:^|\\s)app-server(?:\\s|$)' -and\n"
         "      $parent -and $parent.ExecutablePath -like '" +
         std::string(kProcessPathPattern) +
         "') { [uint32]$p.ProcessId }\n"
         "})\n"
         "ConvertTo-Json -Compress -InputObject $ids";
}

Result<std::vector<std::uint32_t>> list_codex_app_server_processes(const CodexLocator& locator) {
  const auto folder = TRY(or_fail(locator.desktop_app_data_dir(), "无法定位客户端内核目录"));
  const auto ran = TRY(prefixed("检测模型菜单进程失败: ",
                                platform::run_powershell(app_server_process_script(folder))));
  if (!ran.succeeded()) return fail("检测模型菜单进程失败");
  auto ids = json::parse<std::vector<std::uint32_t>>(trim(ran.output));
  if (!ids) return fail("解析模型菜单进程失败: " + ids.error().message);
  return std::move(*ids);
}

bool is_codex_store_app_running() {
  const auto ran =
      platform::run_powershell("if (Get-Process | Where-Object { $_.Path -like '" +
                               std::string(kProcessPathPattern) + "' }) { 'yes' } else { 'no' }");
  return ran && ran->output.contains("yes");
}

Result<> restart_codex_store_app() {
  std::ignore = platform::run_powershell("Get-Process | Where-Object { $_.Path -like '" +
                                         std::string(kProcessPathPattern) +
                                         "' } | Stop-Process -Force -ErrorAction SilentlyContinue");
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  if (!wait_until(false, seconds(10), milliseconds(200)))
    return fail("等待 ChatGPT 旧进程退出超时");
  TRY(prefixed("启动失败: ", platform::launch_packaged_app(kApplicationId)));
  if (!wait_until(true, seconds(20), milliseconds(250))) {
    return fail("启动 ChatGPT 后未检测到运行进程");
  }
  return {};
}

std::string_view codex_app_install_address(std::optional<InstallVia> via,
                                           const std::optional<std::string>& store_check,
                                           const CodexAppSources& sources) {
  if (via == InstallVia::WebInstaller) return sources.web_installer;
  // When the question fails, the store page is the better guess.
  if (!store_check || store_check->contains("yes")) return sources.store_page;
  return sources.web_installer;
}

Result<> install_codex_store_app(const platform::Environment& environment,
                                 std::optional<InstallVia> via, const CodexAppSources& sources) {
  std::optional<std::string> store_check;
  if (via != InstallVia::WebInstaller) {
    const auto ran = platform::run_powershell(
        "if (Get-AppxPackage -Name Microsoft.WindowsStore) { 'yes' } else { 'no' }");
    if (ran && ran->succeeded()) store_check = ran->output;
  }
  const std::string address(codex_app_install_address(via, store_check, sources));
  return prefixed("打开安装入口失败: ", platform::open_url(environment, address));
}

bool is_codex_thread_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::ranges::all_of(id, [](char c) {
    return is_ascii_alphanumeric(c) || c == '-' || c == '_';
  });
}

Result<> open_codex_thread_in_app(const platform::Environment& environment, std::string_view id) {
  if (!is_codex_thread_id(id)) return fail("invalid Codex thread id");
  return prefixed("打开 ChatGPT 会话失败: ",
                  platform::open_url(environment, "codex://threads/" + std::string(id)));
}

}  // namespace pelmora::codex
