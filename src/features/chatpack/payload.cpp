/*
 * Lists the files below a folder and splits path text into plain names, turning down forms that
 * could lead elsewhere. The listing gathers everything first, then sorts it and checks the count,
 * so a caller gets the complete list or an error. The path checks work on names alone and do not
 * touch the disk.
 */
#include "features/chatpack/payload.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/base/text.h"

namespace pelmora::chatpack {
namespace {

// The test for an empty path is needed because all_of accepts an empty range, and
// lexically_relative returns an empty path when it finds no relation to the root.
bool is_plain_relative(const Path& relative) {
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) return false;
  return std::ranges::all_of(
      relative, [](const Path& part) { return !part.empty() && part != "." && part != ".."; });
}

std::vector<std::string> components_of(const Path& relative) {
  std::vector<std::string> parts;
  for (const Path& part : relative) parts.push_back(to_utf8(part));
  return parts;
}

}  // namespace

PackageResult<std::vector<PayloadFile>> list_payload_files(const Path& root) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator walk(root, error);
  if (error)
    return std::unexpected(PackageError(Error{to_utf8(root) + ": " + error.message(), error}));
  std::vector<PayloadFile> files;
  for (const std::filesystem::recursive_directory_iterator end; walk != end;
       walk.increment(error)) {
    if (error) break;
    const std::filesystem::directory_entry& entry = *walk;
    if (entry.is_symlink(error)) return refuse("chat transfer payload contains a symbolic link");
    if (error) break;
    if (entry.is_directory(error)) continue;
    if (error) break;
    Path relative = entry.path().lexically_relative(root);
    if (!is_plain_relative(relative))
      return refuse("chat transfer payload contains an unsafe path");
    files.push_back({std::move(relative), entry.path()});
  }
  // A failed increment turns the iterator into the end iterator, so the loop can finish with the
  // error set and without reaching the checks inside it.
  if (error)
    return std::unexpected(PackageError(Error{to_utf8(root) + ": " + error.message(), error}));
  // Compared as whole text, "x.y" would come before "x/y", since "." is 0x2E and "/" is 0x2F.
  std::ranges::sort(files, {},
                    [](const PayloadFile& file) { return components_of(file.relative); });
  if (files.size() > kMaxPayloadFiles)
    return refuse("chat transfer payload contains too many files");
  return files;
}

std::string portable_path(const Path& relative) {
  return replace_all(to_utf8(relative), "\\", "/");
}

// The views point into the text behind `path`, which must outlive them. "a//./b" gives "a" and
// "b", while "./a" and "C:a" give none: the tests for "." and a drive look at the first part only.
std::optional<std::vector<std::string_view>> plain_components(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return std::nullopt;
  std::vector<std::string_view> parts;
  bool first = true;
  while (true) {
    const std::size_t cut = path.find_first_of("/\\");
    const std::string_view part = path.substr(0, cut);
    if (first && (part == "." || (part.size() >= 2 && part[1] == ':'))) return std::nullopt;
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    first = false;
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

}  // namespace pelmora::chatpack
