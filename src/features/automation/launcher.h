#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"

namespace pelmora::automation {

/// The line that marks a launcher as ours. Only a file with it is replaced or deleted.
inline constexpr std::string_view kLauncherMarker = "pelmora-desktop-cli-v1";

/// The script through which users and agents call the desktop CLI: it starts this program with
/// "--desktop-cli" and the endpoint file. It lies in "pelmora/bin" of the local data folder, and
/// nothing adds that folder to the PATH. Not thread-safe; every write is atomic.
class Launcher {
 public:
  /// `command` is "pelmora", or "pelmora-dev" for the development identity. `program` is this
  /// executable, or why its path could not be read.
  Launcher(Path user_local_data, std::string command, Result<Path> program, Path endpoint_file);

  const Path& path() const { return path_; }
  /// The launcher's text; without the program's path there is none to write.
  Result<std::string> render() const;

  /// Writes the launcher, unless a file of the user's stands there.
  Result<> install() const;
  /// Deletes our launcher; none at all is no failure.
  Result<> remove() const;
  /// At start-up: brings a launcher of ours up to date, and removes the temporary files that a
  /// killed write left beside it. It never creates one.
  void refresh() const;
  /// Whether ours stands there.
  bool installed() const;

 private:
  const Path path_;
  const Result<Path> program_;
  const Path endpoint_file_;
};

/// Whether a line of `text`, trimmed, is "rem <marker>" or "# <marker>".
bool launcher_has_marker(std::string_view text);

/// The text of the file at `path`, none when there is no file, or a refusal: `link_refusal` for
/// a symbolic link.
Result<std::optional<std::string>> read_existing_file(const Path& path,
                                                      std::string_view link_refusal);

/// Replaces or creates a file of ours, after `read_existing` and a second look just before the
/// write: a link, or a file for which `is_ours` fails, is refused and kept as it is.
Result<> write_managed_file(const Path& path, std::string_view content,
                            Result<std::optional<std::string>> existing,
                            bool (*is_ours)(std::string_view));

}  // namespace pelmora::automation
