#pragma once

// Where the Codex executables are: the command-line tool that the user installed, and the ones
// that the desktop app keeps. Nothing here starts the tool for real work.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/record.h"
#include "core/platform/environment.h"

namespace pelmora::codex {

/// Resolving a launcher failed.
inline constexpr std::string_view kLauncherUnreadable =
    "无法读取本机任务程序，请修复或重新安装所选程序后重试";
inline constexpr std::string_view kLauncherUnsupported =
    "暂不支持此 Codex CLI 启动方式，请使用标准安装方式后重试";
inline constexpr std::string_view kInstallIncomplete = "Codex CLI 安装不完整，请重新安装后重试";
inline constexpr std::string_view kNoCodexForCatalog = "未找到可用的本机任务程序，无法读取模型目录";

struct CodexCliStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::optional<std::string> path;

  static constexpr auto json =
      record("CodexCliStatus", field("installed", &CodexCliStatus::installed),
             field("version", &CodexCliStatus::version), field("path", &CodexCliStatus::path));
};

/// A file's identity for caches: its canonical path, size and modification time.
struct FileStamp {
  std::string key;
  std::uint64_t size = 0;
  /// Nanoseconds since 1970, saturating; 0 when unknown or earlier.
  std::uint64_t modified = 0;

  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const Path& file);

/// Whether the file begins like a PE, ELF or Mach-O executable.
bool is_native_executable(const Path& file);

/// The native executable that a selected launcher starts: the executable itself, an npm shim
/// script, or the package's JavaScript launcher. Fails with one of the three launcher messages.
Result<Path> codex_cli_resolve_npm_install(const Path& launcher);

/// Finds the Codex executables of this machine. Every call asks the file system afresh; only
/// versions are cached, per executable state. Thread-safe.
class CodexLocator {
 public:
  explicit CodexLocator(platform::Environment environment);

  /// The command-line tool: on PATH, else in the places where installers put it.
  std::optional<Path> locate_cli() const;
  /// Where the desktop app keeps its executables; nothing is checked.
  std::optional<Path> desktop_app_data_dir() const;
  /// The executables worth trying, best first: at most the desktop app's newest and the CLI.
  std::vector<Path> candidates() const;
  /// The native executable that the model menu and the catalog use.
  Result<Path> locate_catalog_executable() const;

  /// The host that the UI settled on: "cli" puts the command-line tool first.
  void set_host(std::string_view host) { host_is_cli_ = host == "cli"; }

  /// What `--version` prints, such as "0.125.0"; nothing when it fails or prints no version.
  std::optional<std::string> probe_version(const Path& executable) const;

  CodexCliStatus cli_status() const;

  const platform::Environment& environment() const { return environment_; }

 private:
  struct CachedVersion {
    FileStamp stamp;
    std::string version;
  };

  platform::Environment environment_;
  std::atomic<bool> host_is_cli_ = false;
  mutable std::mutex versions_mutex_;
  mutable std::vector<CachedVersion> versions_;
};

/// The version in the output of `--version`: the first word that starts with a digit and holds a
/// full stop, when it is short and plain.
std::optional<std::string> version_in_output(std::string_view output);

}  // namespace pelmora::codex
