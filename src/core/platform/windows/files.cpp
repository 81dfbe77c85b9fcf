/*
 * Implements files, change stamps, replacement, folder creation and file locks on Win32 handles.
 * The ways to open a `File` and the lock go through `open_handle`, which fixes the sharing mode
 * and applies access rights to what it creates; `file_change_stamp` opens its own handle with
 * fewer rights. The handle is kept as an integer and closed by the destructor of `File`, on which
 * `FileLock` builds. Path watches and the handling of foreign lock files have only stubs here,
 * which report that there is nothing.
 */
#include "core/platform/files.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/platform/file_lock.h"
#include "core/platform/windows/access_rights.h"
#include "core/platform/windows/win32.h"

namespace pelmora::platform {
namespace {

using native::AccessRights;
using native::checked;
using native::fail_win32;

// ReadFile and WriteFile count in 32 bits, so larger sizes are cut to 1 GiB a call. `write` loops
// over the rest, while `read` just returns fewer bytes.
constexpr std::size_t kLargestTransfer = 1 << 30;
/// Virus scanners and indexers hold a new file for a moment, and nothing can replace it meanwhile.
constexpr int kReplaceAttempts = 40;
// With 40 attempts there are at most 39 pauses, so a blocked replacement sleeps for about 975 ms
// before it fails.
constexpr std::chrono::milliseconds kReplacePause{25};

HANDLE as_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

DWORD transfer_size(std::size_t wanted) {
  return static_cast<DWORD>(std::min(wanted, kLargestTransfer));
}

Result<std::intptr_t> open_handle(const Path& path, DWORD access, DWORD disposition,
                                  const AccessRights& rights = {}) {
  // The system would stop reading the path at the null character and open another file than the
  // one named.
  if (path.native().contains(L'\0')) return fail_win32(ERROR_INVALID_PARAMETER);
  auto attributes = native::attributes_of(rights);
  // A new file must not come about through a link: with this flag a link at `path` counts as
  // existing, even if its target is missing, and the creation fails.
  const DWORD flags = disposition == CREATE_NEW ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
  // Sharing includes deletion, so others can rename or delete the file while it is open here.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    &attributes, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail_win32();
  return reinterpret_cast<std::intptr_t>(handle);
}

Result<ChangeStamp> stamp_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  TRY(checked(::GetFileInformationByHandle(handle, &info)));
  TRY(checked(::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)));
  // Joins the two 32-bit halves that Win32 splits a number into: high 1 and low 2 give 4294967298.
  const auto joined = [](DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
  };
  constexpr std::int64_t kTicksTo1970 = 116'444'736'000'000'000;  // Of 100 ns, since 1601.
  // In ticks of 100 ns. A time 10 ticks after the start of 1970 becomes 1000 ns below; earlier
  // times become negative.
  const auto written = static_cast<std::int64_t>(
      joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  // The change time also moves when only the attributes or the write time are set, so a write time
  // that was put back does not hide a change. The clock is read last, after the file's data.
  return ChangeStamp{
      .identity = {info.dwVolumeSerialNumber, joined(info.nFileIndexHigh, info.nFileIndexLow),
                   joined(info.nFileSizeHigh, info.nFileSizeLow),
                   static_cast<std::uint64_t>(basic.ChangeTime.QuadPart)},
      .changed_ns = (written - kTicksTo1970) * 100,
      .taken_ns = change_stamp_clock()};
}

}  // namespace

Result<File> File::open(const Path& path) {
  return File(TRY(open_handle(path, GENERIC_READ, OPEN_EXISTING)));
}

Result<File> File::create(const Path& path, Access access) {
  const auto rights = TRY(native::rights_for(access));
  return File(TRY(open_handle(path, GENERIC_WRITE, CREATE_NEW, rights)));
}

// When the model has no readable rights, the new file silently gets those that its folder hands
// down.
Result<File> File::create_like(const Path& path, const Path& model) {
  const auto rights = native::rights_of(model);
  return File(TRY(open_handle(path, GENERIC_WRITE, CREATE_NEW, rights)));
}

// The rights matter only if this call creates the file; an existing one keeps its own.
Result<File> File::append(const Path& path, Access access) {
  const auto rights = TRY(native::rights_for(access));
  // Without the right to write elsewhere, the system itself puts each write at the end.
  return File(TRY(open_handle(path, FILE_GENERIC_WRITE & ~FILE_WRITE_DATA, OPEN_ALWAYS, rights)));
}

File::~File() {
  if (handle_ != kClosed) ::CloseHandle(as_handle(handle_));
}

Result<std::size_t> File::read(std::span<char> buffer) {
  DWORD count = 0;
  TRY(checked(::ReadFile(as_handle(handle_), buffer.data(), transfer_size(buffer.size()), &count,
                         nullptr)));
  // Zero means the end of the file, unless the buffer was empty.
  return count;
}

Result<> File::seek(std::uint64_t offset) {
  const LARGE_INTEGER distance{.QuadPart = static_cast<LONGLONG>(offset)};
  return checked(::SetFilePointerEx(as_handle(handle_), distance, nullptr, FILE_BEGIN));
}

Result<std::uint64_t> File::size() const {
  LARGE_INTEGER size{};
  TRY(checked(::GetFileSizeEx(as_handle(handle_), &size)));
  return size.QuadPart;
}

Result<> File::write(std::string_view bytes) {
  // 2.5 GiB take at least three calls, of 1, 1 and 0.5 GiB. After an error, part of the bytes may
  // already be in the file.
  while (!bytes.empty()) {
    DWORD count = 0;
    TRY(checked(::WriteFile(as_handle(handle_), bytes.data(), transfer_size(bytes.size()), &count,
                            nullptr)));
    bytes.remove_prefix(count);
  }
  return {};
}

Result<> File::flush() {
  return checked(::FlushFileBuffers(as_handle(handle_)));
}

Result<ChangeStamp> File::stamp() const {
  return stamp_of(as_handle(handle_));
}

// Works for folders too, which CreateFileW opens only with FILE_FLAG_BACKUP_SEMANTICS. A missing
// file is no error but a stamp in which only the time of taking is set.
Result<ChangeStamp> file_change_stamp(const Path& path) {
  if (path.native().contains(L'\0')) return fail_win32(ERROR_INVALID_PARAMETER);
  // Only the attributes are read, and nobody else's use of the file is held up.
  const native::Handle handle(::CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return ChangeStamp{.taken_ns = change_stamp_clock()};
    }
    return fail_win32(error);
  }
  return stamp_of(handle.get());
}

Result<> replace_file(const Path& source, const Path& target) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails instead of turning into a copy
  // that others could see half done.
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  for (int attempt = 1; !::MoveFileExW(source.c_str(), target.c_str(), kFlags); ++attempt) {
    const DWORD code = ::GetLastError();
    // A lasting lack of rights gives the same code as a brief hold, so the attempts are limited.
    // Other errors return at once.
    const bool may_pass = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
    if (!may_pass || attempt == kReplaceAttempts) return fail_win32(code);
    std::this_thread::sleep_for(kReplacePause);
  }
  return {};
}

Result<> create_folders(const Path& folder, Access access) {
  // "a/b/" has no file name, and its parent path is "a/b", the folder meant.
  const auto leaf = folder.has_filename() ? folder : folder.parent_path();
  std::error_code error;
  // The last folder is created with its rights in place, so it is never open to others in between.
  // Folders missing above it get inherited rights.
  if (access == Access::OwnerOnly) {
    const auto rights = TRY(native::rights_for(access));
    auto attributes = native::attributes_of(rights);
    // Whatever goes wrong here, the general step below meets and reports it.
    std::filesystem::create_directories(leaf.parent_path(), error);
    ::CreateDirectoryW(leaf.c_str(), &attributes);
  }
  std::filesystem::create_directories(leaf, error);
  if (error)
    return error.category() == std::system_category() ? fail_win32(error.value()) : fail(error);
  // CreateDirectoryW leaves an existing folder's rights alone, so they are set here as well.
  return access == Access::OwnerOnly ? restrict_to_owner(leaf) : Result<>();
}

// The lock belongs to the handle, so it also keeps other threads out.
Result<std::optional<FileLock>> FileLock::lock(const Path& path, bool wait) {
  const auto rights = TRY(native::rights_for(Access::OwnerOnly));
  File file(TRY(open_handle(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, rights)));
  const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  OVERLAPPED from_start{};
  // Locks from offset 0 over the longest possible length, so the lock works on an empty file too.
  // `~FileLock` must name the same range.
  if (::LockFileEx(as_handle(file.handle_), flags, 0, MAXDWORD, MAXDWORD, &from_start)) {
    return FileLock(std::move(file));
  }
  // Someone else holding the lock is an expected answer when not waiting, so it is not reported as
  // an error.
  if (::GetLastError() == ERROR_LOCK_VIOLATION && !wait) return std::nullopt;
  return fail_win32();
}

FileLock::~FileLock() {
  // After a mere close, Windows releases the lock only when it gets round to it.
  if (file_.handle_ != File::kClosed) {
    ::UnlockFile(as_handle(file_.handle_), 0, 0, MAXDWORD, MAXDWORD);
  }
}

// Not built here: whoever asks takes the file's stamp instead.
std::unique_ptr<PathWatch> PathWatch::open(const Path&) {
  return nullptr;
}

// A held lock file cannot be opened here at all, and one that can be opened is Qt's to judge.
std::optional<std::uint64_t> unheld_lock_file(const Path&) {
  return std::nullopt;
}

bool remove_unheld_lock_file(const Path&, std::uint64_t) {
  return false;
}

}  // namespace pelmora::platform
