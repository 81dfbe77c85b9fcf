#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/platform/change_stamp.h"

namespace pelmora::platform {

/// Who may use a new file or folder.
enum class Access {
  /// Whoever the system lets in by default.
  Default,
  /// The current user alone, from the moment of creation. For everything that holds a secret.
  OwnerOnly,
};

/// An open file, unbuffered and never inherited by a child process. For whole files, use
/// core/store/files.h.
class File {
 public:
  static Result<File> open(const Path& path);
  /// A new file to write. Fails with `errc::file_exists` when anything is at `path`, even a link.
  static Result<File> create(const Path& path, Access access = Access::Default);
  /// Like `create`, with the access rights of the file `model` where that exists.
  static Result<File> create_like(const Path& path, const Path& model);
  /// Opens or creates a file in which each `write` goes to the end, whoever else is appending.
  static Result<File> append(const Path& path, Access access = Access::Default);

  File(File&& other) noexcept : handle_(std::exchange(other.handle_, kClosed)) {}
  File& operator=(File&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~File();

  /// Reads the next bytes into `buffer` and returns their count: 0 at the end of the file.
  Result<std::size_t> read(std::span<char> buffer);
  /// Sets where the next read or write begins.
  Result<> seek(std::uint64_t offset);
  Result<std::uint64_t> size() const;
  /// Writes all of `bytes`.
  Result<> write(std::string_view bytes);
  /// Returns once what was written is on the disk.
  Result<> flush();
  /// The stamp of this file, wherever it is now (see `file_change_stamp`).
  Result<ChangeStamp> stamp() const;

 private:
  friend class FileLock;
  static constexpr std::intptr_t kClosed = -1;

  explicit File(std::intptr_t handle) : handle_(handle) {}

  std::intptr_t handle_;
};

/// The stamp of the file that `path` names now: its volume and number, size and times of change,
/// without opening it for reading. A missing file has the stamp of no source; other failures fail.
Result<ChangeStamp> file_change_stamp(const Path& path);

/// Learns from the system's notices, without a look at the file, that nothing has happened that
/// could change what a path names or the file that it names: a write, a change of its times or
/// rights, a name created, removed or moved on the way to it, or a change of what is mounted.
/// Only where the system reports every such change: on local volumes, along a way without links.
/// For one thread at a time.
class PathWatch {
 public:
  /// None where such changes may go unreported.
  static std::unique_ptr<PathWatch> open(const Path& path);
  virtual ~PathWatch() = default;

  /// Whether nothing has happened since the watch began or since the last call that answered
  /// false. False may come of a change that did not touch the file; once the watch has lost its
  /// way (a folder on the way moved, the mounts changed), it answers false from then on.
  virtual bool quiet() = 0;
};

/// Whether two stamps of files are of one file, whatever has changed in it.
inline bool is_same_file(const ChangeStamp& left, const ChangeStamp& right) {
  return left.identity[0] == right.identity[0] && left.identity[1] == right.identity[1];
}

/// Moves `source` over `target` in one step that outlasts a power cut. Both lie on one volume.
Result<> replace_file(const Path& source, const Path& target);

/// Creates `folder` and its missing parents. `OwnerOnly` holds for `folder` itself, also when it
/// exists already.
Result<> create_folders(const Path& folder, Access access = Access::Default);

/// Takes every right to an existing file or folder from everyone but the current user. What
/// lies in a folder already keeps its own rights.
Result<> restrict_to_owner(const Path& path);

/// Whether nobody but the current user, and the system itself, has any right to `path`.
Result<bool> is_owner_only(const Path& path);

}  // namespace pelmora::platform
