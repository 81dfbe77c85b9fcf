#include "core/store/files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <span>
#include <tuple>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/platform/process.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using platform::File;

constexpr std::size_t kReadChunkSize = 64 * 1024;
constexpr std::string_view kWriteFailed = "写入临时文件失败: ";
constexpr std::string_view kReplaceFailed = "替换文件失败: ";

/// ".NAME.pelmora-tmp-PROCESS-NANOSECONDS-SEQUENCE", beside NAME.
constexpr std::string_view kTemporaryMark = ".pelmora-tmp-";
/// A longer NAME is written "file", so that the temporary's name fits wherever NAME's does.
constexpr std::size_t kLongestKeptName = 128;

Path temporary_beside(const Path& target) {
  static std::atomic<std::uint64_t> sequence = 0;
  const std::chrono::nanoseconds now = std::chrono::system_clock::now().time_since_epoch();
  const bool kept = target.has_filename() && target.filename().native().size() <= kLongestKeptName;
  Path name = ".";
  name += kept ? target.filename() : "file";
  name += fmt::format("{}{}-{}-{}", kTemporaryMark, platform::current_process_id(), now.count(),
                      sequence++);
  return target.parent_path() / name;
}

/// The process that wrote a temporary file of ours, by its name.
std::optional<std::uint32_t> writer_of_temporary(std::string_view name) {
  const auto mark = name.rfind(kTemporaryMark);
  if (!name.starts_with('.') || mark == std::string_view::npos || mark < 2) return std::nullopt;
  const std::vector<std::string_view> numbers =
      split(name.substr(mark + kTemporaryMark.size()), "-");
  if (numbers.size() != 3 || !parse_integer<std::uint64_t>(numbers[1]) ||
      !parse_integer<std::uint64_t>(numbers[2])) {
    return std::nullopt;
  }
  return parse_integer<std::uint32_t>(numbers[0]);
}

Result<> write_temporary(const Path& temporary, const Path& target, std::string_view bytes,
                         Access access) {
  auto file = TRY(access == Access::OwnerOnly ? File::create(temporary, access)
                                              : File::create_like(temporary, target));
  TRY(file.write(bytes));
  return file.flush();
}

}  // namespace

Result<std::string> read_file(const Path& path, std::size_t max_size) {
  auto file = TRY(File::open(path));
  std::string bytes;
  std::array<char, kReadChunkSize> chunk;
  for (;;) {
    const std::size_t count = TRY(file.read(chunk));
    if (count == 0) return bytes;
    if (count > max_size - bytes.size()) {
      return fail(std::make_error_code(std::errc::file_too_large));
    }
    bytes.append(chunk.data(), count);
  }
}

Result<std::optional<std::string>> read_file_if_present(const Path& path, std::size_t max_size) {
  auto bytes = read_file(path, max_size);
  if (!bytes && bytes.error().is_not_found()) return std::nullopt;
  return bytes;
}

namespace {

Result<> check_regular(const Path& path) {
  std::error_code error;
  const fs::file_type type = fs::status(path, error).type();
  if (type == fs::file_type::not_found) {
    return fail(std::make_error_code(std::errc::no_such_file_or_directory));
  }
  if (error) return fail(error);
  if (type != fs::file_type::regular) {
    return std::unexpected(
        Error{"not a regular file", std::make_error_code(std::errc::invalid_argument)});
  }
  return {};
}

}  // namespace

Result<std::string> read_regular_file(const Path& path, std::size_t max_size) {
  TRY(check_regular(path));
  return read_file(path, max_size);
}

Result<std::string> read_regular_file_start(const Path& path, std::size_t size) {
  TRY(check_regular(path));
  auto file = TRY(File::open(path));
  std::string bytes;
  std::array<char, kReadChunkSize> chunk;
  while (bytes.size() < size) {
    const std::size_t count =
        TRY(file.read(std::span(chunk).first(std::min(chunk.size(), size - bytes.size()))));
    if (count == 0) break;
    bytes.append(chunk.data(), count);
  }
  return bytes;
}

Result<std::optional<std::string>> read_regular_file_if_present(const Path& path,
                                                                std::size_t max_size) {
  auto bytes = read_regular_file(path, max_size);
  if (!bytes && bytes.error().is_not_found()) return std::nullopt;
  return bytes;
}

Result<> write_file_atomic(const Path& path, std::string_view bytes, Access access) {
  if (!path.has_parent_path() || !path.has_relative_path()) return fail("目标路径缺少父目录");
  const auto target = TRY(prefixed(kReplaceFailed, follow_links(path)));
  const auto temporary = temporary_beside(target);

  auto outcome = prefixed(kWriteFailed, write_temporary(temporary, target, bytes, access));
  if (outcome) outcome = prefixed(kReplaceFailed, platform::replace_file(temporary, target));
  if (!outcome) std::ignore = remove_file(temporary);
  return outcome;
}

void remove_abandoned_temporaries(const Path& folder) {
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const auto writer = writer_of_temporary(to_utf8(entry->path().filename()));
    if (!writer) continue;
    std::error_code ignored;
    if (!entry->is_regular_file(ignored) || entry->is_symlink(ignored)) continue;
    // After a restart of the system, the writer's id may well be another program's by now.
    const auto written = entry->last_write_time(ignored);
    if (ignored ? platform::is_process_running(*writer)
                : platform::is_process_running_since(*writer,
                                                     std::chrono::file_clock::to_sys(written))) {
      continue;
    }
    fs::remove(entry->path(), ignored);
  }
}

void remove_abandoned_temporaries_throughout(const Path& folder) {
  remove_abandoned_temporaries(folder);
  std::error_code error;
  for (fs::recursive_directory_iterator
           entry(folder, fs::directory_options::skip_permission_denied, error),
       end;
       !error && entry != end; entry.increment(error)) {
    std::error_code ignored;
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
      remove_abandoned_temporaries(entry->path());
    }
  }
}

Result<> append_to_file(const Path& path, std::string_view bytes, Access access) {
  auto file = TRY(File::append(path, access));
  return file.write(bytes);
}

Result<> remove_file(const Path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error) return fail(error);
  return {};
}

Result<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    paths.push_back(entry->path());
  }
  if (error) return fail(error);
  std::ranges::sort(paths);
  return paths;
}

}  // namespace pelmora
