/*
 * Installs, refreshes and removes the forwarding script, and supplies the guarded read and write
 * that the skill file uses too. A write takes two looks at the target: read_existing_file gives
 * the first, whose outcome is passed into write_managed_file, and that function looks again right
 * before it replaces anything. Ownership rests on a marker line in the file's text, so bytes that
 * can't be read as UTF-8 lead to a refusal.
 */
#include "features/automation/launcher.h"

#include <filesystem>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/platform/launcher_script.h"
#include "core/store/files.h"
#include "features/automation/local_failure.h"

namespace pelmora::automation {
namespace {

namespace fs = std::filesystem;

// symlink_status looks at the path itself, so a link whose target is missing still counts as one.
bool is_link(const Path& path) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(path, error));
}

}  // namespace

bool launcher_has_marker(std::string_view text) {
  const std::string rem = "rem " + std::string(kLauncherMarker);
  const std::string hash = "# " + std::string(kLauncherMarker);
  for (const auto line : split(text, "\n")) {
    // Trimming takes off the "\r" of a CRLF script as well, so splitting at "\n" is enough.
    const std::string_view trimmed = trim(line);
    if (trimmed == rem || trimmed == hash) return true;
  }
  return false;
}

Result<std::optional<std::string>> read_existing_file(const Path& path,
                                                      std::string_view link_refusal) {
  if (is_link(path)) return fail(std::string(link_refusal));
  auto text = read_file_if_present(path);
  if (!text) return local_operation_failure(text.error().message);
  if (*text && !is_valid_utf8(**text))
    return local_operation_failure("not UTF-8: " + path.string());
  return std::move(*text);
}

Result<> write_managed_file(const Path& path, std::string_view content,
                            Result<std::optional<std::string>> existing,
                            bool (*is_ours)(std::string_view)) {
  // A refusal from the first look ends the call here, before a folder is made or a byte written.
  TRY(std::move(existing));
  if (is_link(path)) return fail("目标位置是已有链接，已保留原文件。");
  if (auto again = read_file_if_present(path); again && *again && is_valid_utf8(**again)) {
    if (!is_ours(**again)) return fail("目标位置已有其他文件，已保留原文件。");
  } else if (!again || *again) {
    // Reached when the second read failed or gave bytes that aren't UTF-8: what stands there is
    // kept. A missing file gives an empty optional, skips both branches and is created below.
    std::error_code error;
    if (fs::exists(path, error)) return fail("无法读取目标位置，已保留原文件。");
  }
  if (!path.has_parent_path()) return fail("无法定位安装目录");
  if (auto created = create_folders(path.parent_path()); !created) {
    return local_operation_failure(created.error().message);
  }
  if (auto written = write_file_atomic(path, content); !written) {
    return local_operation_failure(written.error().message);
  }
  return {};
}

Launcher::Launcher(Path user_local_data, std::string command, Result<Path> program,
                   Path endpoint_file)
    : path_(user_local_data / "pelmora" / "bin" / platform::script_file_name(command)),
      program_(std::move(program)),
      endpoint_file_(std::move(endpoint_file)) {}

Result<std::string> Launcher::render() const {
  if (!program_) return local_operation_failure("program path: " + program_.error().message);
  return platform::forwarding_script(*program_, {"--desktop-cli", endpoint_file_.string()},
                                     kLauncherMarker);
}

Result<> Launcher::install() const {
  // Rendered first, so without the program's path nothing on disk is touched.
  const std::string content = TRY(render());
  TRY(write_managed_file(path_, content,
                         read_existing_file(path_, "CLI 安装位置是已有链接，已保留原文件。"),
                         &launcher_has_marker));
  if (auto runnable = platform::make_runnable(path_); !runnable) {
    return local_operation_failure(runnable.error().message);
  }
  return {};
}

Result<> Launcher::remove() const {
  const auto existing = TRY(read_existing_file(path_, "CLI 安装位置是已有链接，已保留原文件。"));
  if (!existing) return {};
  if (!launcher_has_marker(*existing)) {
    return fail("目标位置不是本应用安装的 CLI，已保留原文件。");
  }
  if (auto removed = remove_file(path_); !removed) {
    return local_operation_failure(removed.error().message);
  }
  return {};
}

void Launcher::refresh() const {
  remove_abandoned_temporaries(path_.parent_path());
  const auto failed = [](const Error& error) {
    log("desktop-cli", "launcher refresh failed: {}", error.message);
  };
  const auto expected = render();
  if (!expected) return failed(expected.error());
  const auto existing = read_existing_file(path_, "CLI 安装位置是已有链接，已保留原文件。");
  if (!existing) return failed(existing.error());
  // A missing file, a file without our marker and an identical text all end without a write, so
  // start-up neither creates a launcher nor rewrites one that is up to date.
  if (!*existing || !launcher_has_marker(**existing) || **existing == *expected) return;
  if (auto written = install(); !written) failed(written.error());
}

bool Launcher::installed() const {
  // A link, a read failure and text that isn't UTF-8 all count as not installed; the refusal's
  // text is dropped.
  const auto existing = read_existing_file(path_, "");
  return existing && *existing && launcher_has_marker(**existing);
}

}  // namespace pelmora::automation
