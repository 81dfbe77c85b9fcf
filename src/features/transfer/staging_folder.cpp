/*
 * Keeps one uniquely named folder on disk for as long as one object owns it. An empty path means
 * that nothing is owned, so removal does nothing for an object that was moved from.
 */
#include "features/transfer/staging_folder.h"

#include <filesystem>

#include "core/crypto/uuid.h"
#include "core/platform/files.h"

namespace pelmora::transfer {

Result<StagingFolder> StagingFolder::create(const Path& parent, std::string_view prefix) {
  const Path path = parent / to_path(std::string(prefix) + crypto::random_uuid_simple());
  std::error_code error;
  if (std::filesystem::exists(path, error) || error) {
    return error ? fail(error) : fail("the folder exists already");
  }
  TRY(platform::create_folders(path, platform::Access::OwnerOnly));
  return StagingFolder(path);
}

StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept {
  if (this != &other) {
    // The folder held so far goes before its path is overwritten, and clearing the source keeps
    // its destructor from deleting the folder just taken over.
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

StagingFolder::~StagingFolder() {
  remove();
}

void StagingFolder::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace pelmora::transfer
