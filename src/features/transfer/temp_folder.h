#pragma once

#include "core/base/paths.h"
#include "core/base/result.h"

namespace pelmora::transfer {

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

}  // namespace pelmora::transfer
