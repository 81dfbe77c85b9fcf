/*
 * Seals a payload folder by writing it as a GNU tar stream straight into an `AgeWriter`, and opens
 * it again by letting libarchive pull plaintext out of an `AgeReader`. Neither direction holds a
 * whole file in memory or puts the plain archive on disk. While unpacking, `OpenSource` sits
 * between the two: it shows each decrypted piece to `TarTypes` before libarchive parses it, and
 * keeps the stream's own error, which libarchive cannot carry. Both entry points check the
 * password first, and unpacking clears the staging folder only once it has been found empty.
 */
#include "features/chatpack/envelope.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/core.h>

#include "core/base/utf8.h"
#include "core/platform/files.h"
#include "features/chatpack/payload.h"
#include "features/chatpack/tar_types.h"

namespace pelmora::chatpack {
namespace {

constexpr std::size_t kIoBuffer = 8 * 1024;
constexpr std::size_t kSealBuffer = 64 * 1024;

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx: the three
// bytes E4 B8 AD count as one.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

PackageResult<> check_password(std::string_view password) {
  if (characters(password) < kMinPasswordCharacters) {
    return refuse("chat transfer password must contain at least 8 characters");
  }
  return {};
}

Error archive_failure(archive* archive, std::string_view doing) {
  const char* text = archive_error_string(archive);
  return Error{std::string(doing) + ": " + (text ? text : "the archive library failed")};
}

using Archive = std::unique_ptr<archive, int (*)(archive*)>;

constexpr std::size_t kBlock = 512;
constexpr std::size_t kNameField = 100;
constexpr std::string_view kLongLinkName = "././@LongLink";

/// `value` as `width - 1` octal digits and a NUL.
void put_octal(std::string& block, std::size_t at, std::size_t width, std::uint64_t value) {
  // The width is a minimum, so a value with more digits would lengthen the block and shift the
  // fields behind it. The 11 digits of a size reach just under 8 GiB, above the 2 GiB limit that
  // `encrypt_package` applies.
  block.replace(at, width - 1, fmt::format("{:0{}o}", value, width - 1));
  block[at + width - 1] = '\0';
}

/// A GNU tar header. Owner fields are written only for the long-name entry; a file's stay zero.
std::string tar_header(std::string_view name, std::uint64_t size, char type, unsigned mode,
                       bool owner) {
  std::string block(kBlock, '\0');
  block.replace(0, name.size(), name);
  put_octal(block, 100, 8, mode);
  if (owner) {
    put_octal(block, 108, 8, 0);
    put_octal(block, 116, 8, 0);
  }
  put_octal(block, 124, 12, size);
  put_octal(block, 136, 12, 0);
  block[156] = type;
  block.replace(257, 8, std::string_view("ustar  \0", 8));
  // The checksum counts its own field as eight spaces, so these go in before the sum and the
  // digits replace them after it.
  block.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (const char c : block) sum += static_cast<unsigned char>(c);
  put_octal(block, 148, 8, sum);
  return block;
}

/// At most the name field's 100 bytes, cut where no character is split.
std::string_view short_name(std::string_view name) {
  if (name.size() <= kNameField) return name;
  // `name[cut]` is the first byte left out; while it continues a character, the cut moves back.
  // With a character at bytes 99 to 101, the cut goes from 100 to 99 and drops it whole.
  std::size_t cut = kNameField;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

Result<> write_padding(AgeWriter& writer, std::uint64_t size) {
  // Tar data fills whole blocks: 700 bytes leave a rest of 188 and get 324 zeros, while an empty
  // file or an exact multiple gets none.
  if (const std::size_t rest = size % kBlock; rest != 0)
    TRY(writer.write(std::string(kBlock - rest, '\0')));
  return {};
}

PackageResult<> write_entry(AgeWriter& writer, const PayloadFile& file, std::vector<char>& buffer) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(file.full, error);
  if (error)
    return std::unexpected(PackageError(Error{to_utf8(file.full) + ": " + error.message(), error}));
  auto input = TRY(platform::File::open(file.full));
  const std::string name = portable_path(file.relative);
  // A long name travels as the data of an entry of its own, its NUL counted in the size, directly
  // ahead of the file's header, which then carries only the shortened name.
  if (name.size() > kNameField) {
    TRY(writer.write(tar_header(kLongLinkName, name.size() + 1, 'L', 0644, true)));
    TRY(writer.write(name));
    TRY(writer.write(std::string_view("\0", 1)));
    TRY(write_padding(writer, name.size() + 1));
  }
  TRY(writer.write(tar_header(short_name(name), size, '\0', 0600, false)));
  // The header has already promised `size` bytes, so exactly that many must follow. Bytes appended
  // since are left out; a file that ends early fails.
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t count =
        TRY(input.read({buffer.data(), std::min<std::uint64_t>(buffer.size(), left)}));
    if (count == 0)
      return std::unexpected(
          PackageError(Error{to_utf8(file.full) + " shrank while it was sealed"}));
    TRY(writer.write({buffer.data(), count}));
    left -= count;
  }
  TRY(write_padding(writer, size));
  return {};
}

// Reads the decrypted archive for libarchive, remembering how the stream ended and what each
// entry's header said its type was.
struct OpenSource {
  AgeReader* reader;
  // libarchive goes on reading from here after `read` has returned, so the bytes must outlive the
  // call.
  std::array<char, kIoBuffer> buffer{};
  std::optional<Error> failure;
  bool ended = false;
  TarTypes types;

  static la_ssize_t read(archive*, void* self, const void** bytes) {
    auto& source = *static_cast<OpenSource*>(self);
    const auto count = source.reader->read(source.buffer);
    if (!count) {
      source.failure = count.error();
      return -1;
    }
    if (*count == 0) source.ended = true;
    source.types.feed({source.buffer.data(), *count});
    *bytes = source.buffer.data();
    return static_cast<la_ssize_t>(*count);
  }
};

constexpr std::string_view kNonFile = "chat transfer payload contains a non-file entry";

bool is_plain_file(archive_entry* entry) {
  return archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry) &&
         !archive_entry_symlink(entry) && archive_entry_sparse_count(entry) == 0;
}

PackageResult<> unpack_entries(archive* tar, OpenSource& source, const Path& staging) {
  std::set<std::vector<std::string>> seen;
  std::uint64_t total = 0;
  std::size_t count = 0;
  std::vector<char> buffer(kIoBuffer);
  auto failed = [&](std::string_view doing) -> PackageResult<> {
    // The order matters: an age failure or an early end also makes libarchive report an error, and
    // its text would hide the cause.
    if (source.failure) return std::unexpected(PackageError(*source.failure));
    if (source.ended) return refuse("chat transfer payload ended unexpectedly");
    return std::unexpected(PackageError(archive_failure(tar, doing)));
  };
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(tar, &entry);
    if (status == ARCHIVE_EOF) {
      // A header such as a trailing pax global one never surfaces as an entry, so it has to be
      // asked for at the end.
      if (source.types.passed_over_at_end()) return refuse(std::string(kNonFile));
      return {};
    }
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return failed("reading a tar header");
    if (++count > kMaxPayloadFiles) return refuse("chat transfer payload contains too many files");
    // libarchive can present other types as regular files, so the type in the header counts too.
    // Without an answer from `TarTypes`, libarchive's view decides alone.
    const bool plain = source.types.next_is_plain_file().value_or(true);
    if (!plain || !is_plain_file(entry)) return refuse(std::string(kNonFile));
    const char* name = archive_entry_pathname(entry);
    if (!name || !is_valid_utf8(name))
      return std::unexpected(PackageError(Error{"a tar entry's name is not UTF-8"}));
    const auto parts = plain_components(name);
    if (!parts) return refuse("chat transfer payload contains an unsafe or duplicate path");
    if (!seen.emplace(parts->begin(), parts->end()).second) {
      return refuse("chat transfer payload contains an unsafe or duplicate path");
    }
    if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) < 0) {
      return std::unexpected(PackageError(Error{"a tar entry has no size"}));
    }
    const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
    if (size > kMaxPayloadFileSize)
      return refuse("chat transfer payload contains an oversized file");
    // Works on declared sizes, before the file is created. Each is at most 2 GiB here and the loop
    // ends once the sum passes 8 GiB, so it cannot overflow.
    total += size;
    if (total > kMaxPayloadTotal)
      return refuse("chat transfer payload expands beyond the safety limit");

    Path target = staging;
    for (const std::string_view part : *parts) target /= to_path(part);
    TRY(platform::create_folders(target.parent_path()));
    auto output = TRY(platform::File::create(target));
    std::uint64_t copied = 0;
    while (true) {
      const la_ssize_t read = archive_read_data(tar, buffer.data(), buffer.size());
      if (read < 0) return failed("reading a tar entry");
      if (read == 0) break;
      TRY(output.write({buffer.data(), static_cast<std::size_t>(read)}));
      copied += static_cast<std::uint64_t>(read);
    }
    if (copied != size) return refuse("chat transfer payload ended unexpectedly");
  }
}

void empty_folder(const Path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder, ignored);
}

}  // namespace

PackageResult<> encrypt_package(const Path& payload, const Path& output, std::string_view password,
                                int log_n) {
  TRY(check_password(password));
  const auto files = TRY(list_payload_files(payload));
  for (const PayloadFile& file : files) {
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(file.full, error);
    if (error)
      return std::unexpected(
          PackageError(Error{to_utf8(file.full) + ": " + error.message(), error}));
    if (size > kMaxPayloadFileSize)
      return refuse("chat transfer payload contains an oversized file");
  }

  // Only now, with password, listing and sizes accepted, is an earlier output removed, so a
  // refusal leaves it untouched.
  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  auto file = TRY(platform::File::create(output));
  std::string pending;
  // The sink refers to `file` and `pending`, which must outlive the writer. It gathers small
  // writes until at least 64 KiB are ready, then hands on all of them.
  auto writer = TRY(AgeWriter::begin(password, log_n, [&](std::string_view bytes) -> Result<> {
    pending += bytes;
    if (pending.size() < kSealBuffer) return {};
    TRY(file.write(pending));
    pending.clear();
    return {};
  }));

  std::vector<char> buffer(kSealBuffer);
  for (const PayloadFile& entry : files) TRY(write_entry(writer, entry, buffer));
  TRY(writer.write(std::string(2 * kBlock, '\0')));
  // `finish` still pushes the last chunk through the sink, so the remainder in `pending` can be
  // written only after it.
  TRY(writer.finish());
  TRY(file.write(pending));
  return {};
}

PackageResult<> unpack_encrypted(const Path& package, const Path& staging,
                                 std::string_view password, int max_log_n) {
  TRY(check_password(password));
  TRY(platform::create_folders(staging));
  std::error_code error;
  std::filesystem::directory_iterator listing(staging, error);
  if (error)
    return std::unexpected(PackageError(Error{to_utf8(staging) + ": " + error.message(), error}));
  // Returning before the cleanup matters: a folder with foreign contents must not be emptied.
  if (listing != std::filesystem::directory_iterator()) {
    return refuse("chat transfer staging directory is not empty");
  }

  // One lambda holds all the steps so that each failure inside reaches the cleanup below, by which
  // time the reader, the archive and the open files are gone.
  const auto unpacked = [&]() -> PackageResult<> {
    auto file = TRY(platform::File::open(package));
    auto reader = TRY(AgeReader::open([&](std::span<char> buffer) { return file.read(buffer); },
                                      password, max_log_n));
    Archive tar(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(tar.get());
    OpenSource source{.reader = &reader};
    if (archive_read_open(tar.get(), &source, nullptr, &OpenSource::read, nullptr) != ARCHIVE_OK) {
      if (source.failure) return std::unexpected(PackageError(*source.failure));
      if (source.ended) return {};  // An empty stream holds no entry.
      return std::unexpected(PackageError(archive_failure(tar.get(), "opening the tar archive")));
    }
    return unpack_entries(tar.get(), source, staging);
  }();
  if (!unpacked) empty_folder(staging);
  return unpacked;
}

}  // namespace pelmora::chatpack
