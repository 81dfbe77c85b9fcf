#pragma once

#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"

namespace pelmora::transfer {

/// A new folder of a unique name, removed with everything in it when its owner lets it go.
class StagingFolder {
 public:
  /// Below `parent`, which must exist; named `prefix` and a random UUID. Owner-only, since it
  /// holds conversations.
  static Result<StagingFolder> create(const Path& parent, std::string_view prefix);

  StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  StagingFolder& operator=(StagingFolder&& other) noexcept;
  ~StagingFolder();

  const Path& path() const { return path_; }

 private:
  explicit StagingFolder(Path path) : path_(std::move(path)) {}
  void remove();

  Path path_;
};

}  // namespace pelmora::transfer
