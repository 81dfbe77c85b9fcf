#pragma once

#include <array>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"

namespace pelmora::transfer {

/// The temporary folders of a chat transfer, each for one of its steps.
inline constexpr std::string_view kSendingPrefix = "pelmora-chat-transfer-";
inline constexpr std::string_view kReceivingPrefix = "pelmora-chat-receive-";
inline constexpr std::string_view kExportPrefix = "pelmora-chat-export-";
inline constexpr std::string_view kImportPrefix = "pelmora-chat-import-";
inline constexpr std::string_view kStagingPrefix = "pelmora-chat-staging-";
inline constexpr std::array kTempFolderPrefixes = {kSendingPrefix, kReceivingPrefix, kExportPrefix,
                                                   kImportPrefix, kStagingPrefix};

/// A new folder that only this user can enter, removed with everything in it when the object goes.
class TempFolder {
 public:
  /// Creates "<prefix>PROCESS-RANDOM" inside `parent`, and `parent` when missing. Folders of the
  /// same prefix whose process no longer runs, left by a kill, are removed first.
  static Result<TempFolder> create(const Path& parent, std::string_view prefix);

  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  TempFolder(const TempFolder&) = delete;
  ~TempFolder();

  const Path& path() const { return path_; }

 private:
  explicit TempFolder(Path path) : path_(std::move(path)) {}
  Path path_;
};

/// Removes from `parent` the folders of every prefix above whose process no longer runs, which
/// may hold the chats that a killed transfer was carrying. Called at start.
void remove_abandoned_temp_folders(const Path& parent);

}  // namespace pelmora::transfer
