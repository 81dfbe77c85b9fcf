#include "core/platform/files.h"

#include <cstdio>
#include <tuple>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "core/platform/file_lock.h"
#include "core/platform/linux/descriptor.h"

namespace pelmora::platform {
namespace {

namespace fs = std::filesystem;
using native::fail_errno;
using native::uninterrupted;

constexpr mode_t kOwnerFile = 0600;
constexpr mode_t kOwnerFolder = 0700;
constexpr mode_t kAnyoneFile = 0666;  // The umask narrows it.

mode_t file_mode(Access access) {
  return access == Access::OwnerOnly ? kOwnerFile : kAnyoneFile;
}

Result<int> open_descriptor(const Path& path, int flags, mode_t mode = 0) {
  if (path.native().contains('\0')) return fail_errno(EINVAL);
  const int number = uninterrupted([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (number < 0) return fail_errno();
  return number;
}

Result<> checked(long outcome) {
  if (outcome < 0) return fail_errno();
  return {};
}

Result<struct stat> status_of(const Path& path) {
  struct stat status{};
  TRY(checked(::stat(path.c_str(), &status)));
  return status;
}

ChangeStamp stamp_of(const struct stat& status) {
  constexpr std::int64_t kBillion = 1'000'000'000;
  const auto nanoseconds = [](const timespec& time) {
    return time.tv_sec * kBillion + time.tv_nsec;
  };
  // A file written in place keeps its number; one moved over it brings its own. The time of the
  // status change moves with both, and with changes of rights.
  return {.identity = {static_cast<std::uint64_t>(status.st_dev),
                       static_cast<std::uint64_t>(status.st_ino),
                       static_cast<std::uint64_t>(status.st_size),
                       static_cast<std::uint64_t>(nanoseconds(status.st_ctim))},
          .changed_ns = nanoseconds(status.st_mtim),
          .taken_ns = change_stamp_clock()};
}

}  // namespace

Result<File> File::open(const Path& path) {
  return File(TRY(open_descriptor(path, O_RDONLY)));
}

Result<File> File::create(const Path& path, Access access) {
  return File(TRY(open_descriptor(path, O_WRONLY | O_CREAT | O_EXCL, file_mode(access))));
}

Result<File> File::create_like(const Path& path, const Path& model) {
  const auto status = status_of(model);
  if (!status) return create(path);

  auto file = TRY(create(path, Access::OwnerOnly));
  // Only root may give a file away, and some volumes have no modes. Either way it stays ours.
  std::ignore = ::fchown(file.handle_, status->st_uid, status->st_gid);
  std::ignore = ::fchmod(file.handle_, status->st_mode & ACCESSPERMS);
  return file;
}

Result<File> File::append(const Path& path, Access access) {
  return File(TRY(open_descriptor(path, O_WRONLY | O_CREAT | O_APPEND, file_mode(access))));
}

File::~File() {
  if (handle_ != kClosed) ::close(handle_);
}

Result<std::size_t> File::read(std::span<char> buffer) {
  const auto count = uninterrupted([&] { return ::read(handle_, buffer.data(), buffer.size()); });
  TRY(checked(count));
  return count;
}

Result<> File::seek(std::uint64_t offset) {
  return checked(::lseek(handle_, static_cast<off_t>(offset), SEEK_SET));
}

Result<std::uint64_t> File::size() const {
  struct stat status{};
  TRY(checked(::fstat(handle_, &status)));
  return status.st_size;
}

Result<> File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto count = uninterrupted([&] { return ::write(handle_, bytes.data(), bytes.size()); });
    TRY(checked(count));
    bytes.remove_prefix(count);
  }
  return {};
}

Result<> File::flush() {
  return checked(uninterrupted([&] { return ::fsync(handle_); }));
}

Result<ChangeStamp> File::stamp() const {
  struct stat status{};
  TRY(checked(::fstat(static_cast<int>(handle_), &status)));
  return stamp_of(status);
}

Result<ChangeStamp> file_change_stamp(const Path& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return ChangeStamp{.taken_ns = change_stamp_clock()};
    return fail_errno();
  }
  return stamp_of(status);
}

Result<> replace_file(const Path& source, const Path& target) {
  TRY(checked(::rename(source.c_str(), target.c_str())));
  // The file is replaced by now, so a folder that cannot be flushed must not read as a failure.
  if (auto folder = File::open(target.has_parent_path() ? target.parent_path() : ".")) {
    std::ignore = folder->flush();
  }
  return {};
}

Result<> create_folders(const Path& folder, Access access) {
  const auto leaf = folder.has_filename() ? folder : folder.parent_path();
  std::error_code error;
  if (access == Access::OwnerOnly) {
    // Whatever goes wrong here, the general step below meets and reports it.
    fs::create_directories(leaf.parent_path(), error);
    ::mkdir(leaf.c_str(), kOwnerFolder);
  }
  fs::create_directories(leaf, error);
  if (error) return fail(error);
  return access == Access::OwnerOnly ? restrict_to_owner(leaf) : Result<>();
}

Result<> restrict_to_owner(const Path& path) {
  const auto status = TRY(status_of(path));
  return checked(::chmod(path.c_str(), status.st_mode & S_IRWXU));
}

Result<bool> is_owner_only(const Path& path) {
  const auto status = TRY(status_of(path));
  return status.st_uid == ::geteuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Unlike fcntl's locks, flock's belong to the open file, so they also keep other threads out.
Result<std::optional<FileLock>> FileLock::lock(const Path& path, bool wait) {
  File file(TRY(open_descriptor(path, O_RDWR | O_CREAT, kOwnerFile)));
  const int operation = wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  if (uninterrupted([&] { return ::flock(file.handle_, operation); }) == 0) {
    return FileLock(std::move(file));
  }
  if (errno == EWOULDBLOCK && !wait) return std::nullopt;
  return fail_errno();
}

FileLock::~FileLock() {
  // Closing is not enough while a child that is just being started shares the descriptor.
  if (file_.handle_ != File::kClosed) ::flock(file_.handle_, LOCK_UN);
}

std::optional<std::uint64_t> unheld_lock_file(const Path& path) {
  const auto file = open_descriptor(path, O_RDONLY);
  if (!file) return std::nullopt;
  const native::Descriptor owned(*file);
  struct stat opened{};
  if (::flock(owned.get(), LOCK_EX | LOCK_NB) != 0 || ::fstat(owned.get(), &opened) != 0) {
    return std::nullopt;
  }
  return opened.st_ino;
}

bool remove_unheld_lock_file(const Path& path, std::uint64_t identity) {
  const auto file = open_descriptor(path, O_RDONLY);
  if (!file) return false;
  const native::Descriptor owned(*file);
  struct stat opened{};
  struct stat named{};
  return ::flock(owned.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(owned.get(), &opened) == 0 &&
         opened.st_ino == identity && ::stat(path.c_str(), &named) == 0 &&
         named.st_ino == identity && named.st_dev == opened.st_dev && ::unlink(path.c_str()) == 0;
}

}  // namespace pelmora::platform
