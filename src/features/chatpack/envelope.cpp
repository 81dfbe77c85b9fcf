#include "features/chatpack/envelope.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include <archive.h>
#include <archive_entry.h>

#include "core/base/utf8.h"
#include "core/platform/files.h"
#include "features/chatpack/payload.h"

namespace pelmora::chatpack {
namespace {

constexpr std::size_t kIoBuffer = 8 * 1024;
constexpr std::size_t kSealBuffer = 64 * 1024;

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

// Seals the archive as libarchive writes it, in blocks of 512 bytes with no padding at the end.
struct SealTarget {
  AgeWriter* writer;
  std::optional<Error> failure;

  static la_ssize_t write(archive*, void* self, const void* bytes, std::size_t size) {
    auto& target = *static_cast<SealTarget*>(self);
    if (auto done = target.writer->write({static_cast<const char*>(bytes), size}); !done) {
      target.failure = done.error();
      return -1;
    }
    return static_cast<la_ssize_t>(size);
  }
};

PackageResult<> write_entry(archive* tar, const PayloadFile& file, std::vector<char>& buffer,
                            SealTarget& target) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(file.full, error);
  if (error)
    return std::unexpected(PackageError(Error{to_utf8(file.full) + ": " + error.message(), error}));
  auto input = TRY(platform::File::open(file.full));
  std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(),
                                                                 archive_entry_free);
  // The name's bytes as they are: libarchive converts UTF-8 names only where the locale is UTF-8.
  archive_entry_copy_pathname(entry.get(), portable_path(file.relative).c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0600);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
  archive_entry_set_mtime(entry.get(), 0, 0);
  auto failed = [&](std::string_view doing) -> PackageResult<> {
    if (target.failure) return std::unexpected(PackageError(*target.failure));
    return std::unexpected(PackageError(archive_failure(tar, doing)));
  };
  if (archive_write_header(tar, entry.get()) != ARCHIVE_OK) return failed("writing a tar header");
  std::uint64_t left = size;
  while (left > 0) {
    const std::size_t count =
        TRY(input.read({buffer.data(), std::min<std::uint64_t>(buffer.size(), left)}));
    if (count == 0)
      return std::unexpected(
          PackageError(Error{to_utf8(file.full) + " shrank while it was sealed"}));
    if (archive_write_data(tar, buffer.data(), count) < 0) return failed("writing a tar entry");
    left -= count;
  }
  if (archive_write_finish_entry(tar) != ARCHIVE_OK) return failed("writing a tar entry");
  return {};
}

// Reads the decrypted archive for libarchive, remembering how the stream ended.
struct OpenSource {
  AgeReader* reader;
  std::array<char, kIoBuffer> buffer{};
  std::optional<Error> failure;
  bool ended = false;

  static la_ssize_t read(archive*, void* self, const void** bytes) {
    auto& source = *static_cast<OpenSource*>(self);
    const auto count = source.reader->read(source.buffer);
    if (!count) {
      source.failure = count.error();
      return -1;
    }
    if (*count == 0) source.ended = true;
    *bytes = source.buffer.data();
    return static_cast<la_ssize_t>(*count);
  }
};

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
    if (source.failure) return std::unexpected(PackageError(*source.failure));
    if (source.ended) return refuse("chat transfer payload ended unexpectedly");
    return std::unexpected(PackageError(archive_failure(tar, doing)));
  };
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(tar, &entry);
    if (status == ARCHIVE_EOF) return {};
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return failed("reading a tar header");
    if (++count > kMaxPayloadFiles) return refuse("chat transfer payload contains too many files");
    if (!is_plain_file(entry)) return refuse("chat transfer payload contains a non-file entry");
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

  std::error_code ignored;
  std::filesystem::remove(output, ignored);
  auto file = TRY(platform::File::create(output));
  std::string pending;
  auto writer = TRY(AgeWriter::begin(password, log_n, [&](std::string_view bytes) -> Result<> {
    pending += bytes;
    if (pending.size() < kSealBuffer) return {};
    TRY(file.write(pending));
    pending.clear();
    return {};
  }));

  Archive tar(archive_write_new(), archive_write_free);
  SealTarget target{&writer, std::nullopt};
  archive_write_set_format_gnutar(tar.get());
  archive_write_set_bytes_per_block(tar.get(), 512);
  archive_write_set_bytes_in_last_block(tar.get(), 1);
  if (archive_write_open(tar.get(), &target, nullptr, &SealTarget::write, nullptr) != ARCHIVE_OK) {
    return std::unexpected(PackageError(archive_failure(tar.get(), "starting the tar archive")));
  }
  std::vector<char> buffer(kSealBuffer);
  for (const PayloadFile& entry : files) TRY(write_entry(tar.get(), entry, buffer, target));
  if (archive_write_close(tar.get()) != ARCHIVE_OK) {
    if (target.failure) return std::unexpected(PackageError(*target.failure));
    return std::unexpected(PackageError(archive_failure(tar.get(), "ending the tar archive")));
  }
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
  if (listing != std::filesystem::directory_iterator()) {
    return refuse("chat transfer staging directory is not empty");
  }

  const auto unpacked = [&]() -> PackageResult<> {
    auto file = TRY(platform::File::open(package));
    auto reader = TRY(AgeReader::open([&](std::span<char> buffer) { return file.read(buffer); },
                                      password, max_log_n));
    Archive tar(archive_read_new(), archive_read_free);
    archive_read_support_format_tar(tar.get());
    OpenSource source{&reader, {}, std::nullopt};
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
