/*
 * Writes a conversation as portable files, describes a payload folder in a manifest and checks
 * such a folder against it. The order is write_portable_files, then build_package, which hashes
 * what is on disk, then the caller storing the manifest. verify_package goes from the manifest to
 * the file list and digests, and only then to the conversation, its event lines and its blobs. The
 * events stand twice in a payload, inside the conversation and one a line, and the two must agree.
 */
#include "features/chatpack/package.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "core/json/json.h"
#include "core/platform/files.h"
#include "core/store/files.h"
#include "features/chatpack/hashes.h"
#include "features/chatpack/payload.h"
#include "features/chatpack/validation.h"

namespace pelmora::chatpack {
namespace {

constexpr std::size_t kReadBuffer = 8 * 1024;

struct FileFacts {
  bool regular = false;
  std::uint64_t size = 0;
};

/// A link is not a regular file, whatever it leads to.
Result<FileFacts> facts_of(const Path& path) {
  // symlink_status looks at the link itself. What is not a regular file comes back with size 0, so
  // callers must test `regular` and not the size alone.
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  if (error) return std::unexpected(Error{to_utf8(path) + ": " + error.message(), error});
  if (!std::filesystem::is_regular_file(status)) return FileFacts{};
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::unexpected(Error{to_utf8(path) + ": " + error.message(), error});
  return FileFacts{true, size};
}

template <class T>
PackageResult<T> read_record_file(const Path& path) {
  const std::string text = TRY(read_file(path));
  return TRY(json::parse<T>(text));
}

// Writes to a file through a buffer of our own, so that events go out one after another.
class BufferedOutput {
 public:
  explicit BufferedOutput(platform::File file) : file_(std::move(file)) {}

  Result<> write(std::string_view bytes) {
    buffer_ += bytes;
    // Bytes go out once 64 KiB have gathered. The rest waits for flush(), which the caller must
    // call at the end, since destruction does not write it.
    if (buffer_.size() < kReadBuffer * 8) return {};
    return flush();
  }
  Result<> flush() {
    TRY(file_.write(buffer_));
    buffer_.clear();
    return {};
  }

 private:
  platform::File file_;
  std::string buffer_;
};

Result<platform::File> replace(const Path& path) {
  std::error_code error;
  // An absent file is no error for remove, and any other failure is dropped; the result comes from
  // create. A link at this path is itself removed, not the file it leads to.
  std::filesystem::remove(path, error);
  return platform::File::create(path);
}

// Reads one line at a time through an 8 KiB buffer; a line is refused once it passes the limit.
class LineReader {
 public:
  explicit LineReader(platform::File file) : file_(std::move(file)), buffer_(kReadBuffer) {}

  /// The next line with its line feed, or none at the end.
  PackageResult<std::optional<std::string>> next() {
    std::string line;
    while (true) {
      // A line can span reads: one of 10000 bytes at the start takes 8192 from a first full buffer
      // and 1808 from the next. What follows the line feed stays between at_ and filled_ for the
      // next call.
      if (at_ == filled_) {
        filled_ = TRY(file_.read(buffer_));
        at_ = 0;
        if (filled_ == 0) {
          // A last line without a line feed is still returned; the call after it finds `line`
          // empty and reports the end. A blank line holds its line feed, so it is not taken for
          // the end.
          if (line.empty()) return std::nullopt;
          return line;
        }
      }
      const std::string_view rest(buffer_.data() + at_, filled_ - at_);
      const std::size_t end = rest.find('\n');
      const std::size_t take = end == std::string_view::npos ? rest.size() : end + 1;
      // The line feed counts, and the check comes before the append, so `line` never grows beyond
      // 64 MiB.
      if (line.size() + take > kMaxEventLine)
        return refuse("chat transfer event line is oversized");
      line.append(rest.substr(0, take));
      at_ += take;
      if (end != std::string_view::npos) return line;
    }
  }

 private:
  platform::File file_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
};

std::string_view blob_digits(std::string_view sha256) {
  if (sha256.starts_with(kIdPrefix)) sha256.remove_prefix(kIdPrefix.size());
  return sha256;
}

// Upper-case digits pass here, but sha256_file yields lower-case ones, so check_blobs refuses them
// later, at the file lookup or the comparison.
bool is_hex_digest(std::string_view digits) {
  return digits.size() == 64 && std::ranges::all_of(digits, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

}  // namespace

PackageResult<> write_portable_files(const Path& root, const PortableConversation& conversation) {
  TRY(validate_conversation(conversation));
  const Path conversation_path = root / to_path(kConversationFile);
  TRY(platform::create_folders(conversation_path.parent_path()));
  {
    auto file = TRY(replace(conversation_path));
    TRY(file.write(json::to_text(conversation)));
  }
  BufferedOutput events(TRY(replace(root / to_path(kEventsFile))));
  for (const PortableEvent& event : conversation.events) {
    TRY(events.write(json::to_text(event) + "\n"));
  }
  TRY(events.flush());
  return {};
}

PackageResult<PackageManifest> build_package(const Path& root,
                                             const PortableConversation& conversation,
                                             std::optional<std::string> native_archive_id) {
  TRY(validate_conversation(conversation));
  TRY(check_blobs(root, conversation.blobs));
  PackageManifest manifest{.format = std::string(kFormat),
                           .format_version = kFormatVersion,
                           .conversation_id = conversation.conversation_id,
                           .snapshot_id = conversation.snapshot_id,
                           .native_archive_id = std::move(native_archive_id),
                           .compatibility = conversation.compatibility,
                           .created_at = conversation.created_at};
  for (const PayloadFile& file : TRY(list_payload_files(root))) {
    // The manifest cannot hold its own digest. Skipping it also lets a payload that already has
    // one be built again with the same result.
    if (file.relative == to_path(kManifestFile)) continue;
    // Hashed first, so that a file gone since the listing fails as "open <path>".
    std::string digest = TRY(sha256_file(file.full));
    const FileFacts facts = TRY(facts_of(file.full));
    manifest.files.push_back({portable_path(file.relative), std::move(digest), facts.size});
  }
  // Last, since the id covers the fields and file entries set above.
  manifest.package_id = package_id(manifest);
  return manifest;
}

PackageResult<> check_blobs(const Path& root, const std::vector<BlobDescriptor>& blobs) {
  std::unordered_set<std::string_view> seen;
  for (const BlobDescriptor& blob : blobs) {
    const std::string_view digits = blob_digits(blob.sha256);
    // `digits` has lost its prefix, so the same digest with and without it counts as a repeat. The
    // hex check has to precede the path below: 64 hex digits cannot hold a separator or "..".
    if (!is_hex_digest(digits) || !seen.insert(digits).second) {
      return refuse("chat transfer blob descriptor is invalid");
    }
    const Path path = root / to_path(kBlobFolder) / to_path(digits);
    const auto facts = facts_of(path);
    if (!facts)
      return std::unexpected(PackageError::context("chat transfer blob is missing", facts.error()));
    if (!facts->regular || facts->size != blob.bytes)
      return refuse("chat transfer blob hash mismatch");
    if (TRY(sha256_file(path)) != digits) return refuse("chat transfer blob hash mismatch");
  }
  return {};
}

PackageResult<std::vector<PortableEvent>> read_event_lines(const Path& path) {
  LineReader lines(TRY(platform::File::open(path)));
  std::vector<PortableEvent> events;
  while (auto line = TRY(lines.next())) {
    std::string_view text = *line;
    if (text.ends_with('\n')) text.remove_suffix(1);
    // One line feed, then one carriage return: "{}\r\n" becomes "{}", and a lone "\r\n" becomes
    // empty and is refused.
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (text.empty()) return refuse("chat transfer event line is empty");
    events.push_back(TRY(json::parse<PortableEvent>(text)));
  }
  return events;
}

PackageResult<VerifiedPackage> verify_package(const Path& root) {
  auto manifest = TRY(read_record_file<PackageManifest>(root / to_path(kManifestFile)));
  if (manifest.format != kFormat || manifest.format_version != kFormatVersion) {
    return refuse("unsupported chat transfer package");
  }
  // This shows that the manifest agrees with itself; the steps below tie it to the files and the
  // conversation.
  if (package_id(manifest) != manifest.package_id)
    return refuse("chat transfer package id mismatch");

  std::unordered_set<std::string> declared;
  for (const PackageFile& file : manifest.files) declared.insert(file.path);
  std::unordered_set<std::string> staged;
  for (const PayloadFile& file : TRY(list_payload_files(root))) {
    if (file.relative == to_path(kManifestFile)) continue;
    staged.insert(portable_path(file.relative));
  }
  // Equal sizes and each staged path declared make the two sets equal, so a declared file that is
  // absent is refused here too. A manifest that lists "manifest.json" also fails, as that name is
  // never staged.
  if (staged.size() != declared.size() ||
      !std::ranges::all_of(staged,
                           [&](const std::string& path) { return declared.contains(path); })) {
    return refuse("chat transfer payload contains undeclared files");
  }

  for (const PackageFile& file : manifest.files) {
    if (!plain_components(file.path))
      return refuse("chat transfer manifest contains an unsafe path");
    const Path path = root / to_path(file.path);
    const FileFacts facts = TRY(facts_of(path));
    if (!facts.regular || facts.size != file.bytes)
      return refuse("chat transfer file hash mismatch");
    // Compared as text, so the manifest must carry bare lower-case digits, without the prefix that
    // blob descriptors may have.
    if (TRY(sha256_file(path)) != file.sha256) return refuse("chat transfer file hash mismatch");
  }

  auto conversation =
      TRY(read_record_file<PortableConversation>(root / to_path(kConversationFile)));
  TRY(validate_conversation(conversation));
  // Whole events are compared in order, so a swapped pair fails even if both lines parse.
  if (TRY(read_event_lines(root / to_path(kEventsFile))) != conversation.events) {
    return refuse("chat transfer event index does not match the conversation");
  }
  // The digests above came from the manifest; this holds the blob files against the conversation's
  // own descriptors.
  TRY(check_blobs(root, conversation.blobs));
  if (manifest.conversation_id != conversation.conversation_id ||
      manifest.snapshot_id != conversation.snapshot_id ||
      manifest.compatibility != conversation.compatibility) {
    return refuse("chat transfer manifest does not match the conversation");
  }
  return VerifiedPackage{std::move(manifest), std::move(conversation)};
}

}  // namespace pelmora::chatpack
