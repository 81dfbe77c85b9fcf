/*
 * Does the disk work behind the templates of `StateFile`: `load` parses what `read` returns, and
 * `save` lets `make_way` deal with an unusable file before `write` replaces it.
 */
#include "core/store/state_file.h"

#include <chrono>

#include "core/base/log.h"

namespace pelmora {

Result<std::optional<std::string>, LoadError> StateFile::read() const {
  // Only a regular file: a pipe in its place would hold the reader until a writer came.
  auto text = read_regular_file_if_present(path_);
  if (!text) return std::unexpected(LoadError{LoadError::Kind::Unreadable, text.error().message});
  return std::move(*text);
}

Result<> StateFile::make_way(const LoadError& obstacle) const {
  // With `SetAside`, a file of broken JSON is moved away but one that cannot be read is still
  // refused.
  const bool set_aside = obstacle.kind == LoadError::Kind::Unreadable
                             ? options_.if_damaged == IfDamaged::SetAsideEvenUnreadable
                             : options_.if_damaged != IfDamaged::Refuse;
  if (!set_aside) {
    return fail("现有文件无法读取，未覆盖: " + obstacle.message);
  }
  const std::chrono::nanoseconds now = std::chrono::system_clock::now().time_since_epoch();
  const Path aside = Path(path_) += fmt::format(".damaged-{}", now.count());
  // If the rename fails, `save` ends here, before `write` could replace the old content.
  TRY(platform::replace_file(path_, aside));
  log("store", "kept a damaged file as {}", to_utf8(aside.filename()));
  return {};
}

Result<> StateFile::write(std::string_view text) const {
  TRY(create_folders(path_.parent_path()));
  return write_file_atomic(path_, text, options_.access);
}

}  // namespace pelmora
