#include "features/transfer/temp_folder.h"

#include <filesystem>

#include "core/crypto/uuid.h"
#include "core/platform/files.h"

namespace pelmora::transfer {

namespace fs = std::filesystem;

Result<TempFolder> TempFolder::create(const Path& parent, std::string_view prefix) {
  std::error_code error;
  fs::create_directories(parent, error);
  if (error) return fail(error);
  const Path path = parent / to_path(std::string(prefix) + crypto::random_uuid());
  if (!fs::create_directory(path, error)) {
    return fail(error ? error : std::make_error_code(std::errc::file_exists));
  }
  // Taken away while it is still empty; on Windows, rights are more than the mode bits.
  TempFolder folder(path);
  TRY(platform::restrict_to_owner(path));
  return folder;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace pelmora::transfer
