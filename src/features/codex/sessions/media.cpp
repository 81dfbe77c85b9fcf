/*
 * Decides which local files a Codex thread may show as media, finds out what they are and hands
 * them out. A file must pass a rule on folders, both as written and where its links lead, and its
 * type must be known from its content or else its extension. `MediaRegistry` then either gives a
 * handle, remembering the path with the thread that owns it, or returns the bytes at once as a
 * blob. A handle is no lasting permission: resolving it looks up the thread and checks the file
 * anew. The handles, their order and the salt are shared between callers under one mutex.
 */
#include "features/codex/sessions/media.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/crypto/digest.h"
#include "core/crypto/random.h"
#include "core/platform/files.h"

namespace pelmora::codex {
namespace {

// Inclusive: a file of exactly 32 MiB passes, one byte more does not.
constexpr std::uint64_t kMaxMediaSize = 32 * 1024 * 1024;
// Type and dimensions come from this much of the file at most. A JPEG whose frame header lies
// further in still gets its type, but no size.
constexpr std::size_t kSniffBytes = 64 * 1024;
constexpr std::size_t kRegistryCapacity = 4096;
constexpr std::size_t kNameCharacters = 120;

// Read in both directions. Extensions must be in lower case to be found, and where several share a
// type the first one names a file without a usable name: "jpg" comes before "jpeg" for that
// reason.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kExtensions{{
    {"png", "image/png"},       {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},       {"webp", "image/webp"},       {"heic", "image/heic"},
    {"heif", "image/heif"},     {"bmp", "image/bmp"},         {"svg", "image/svg+xml"},
    {"pdf", "application/pdf"}, {"txt", "text/plain"},        {"md", "text/markdown"},
    {"csv", "text/csv"},        {"json", "application/json"}, {"mp4", "video/mp4"},
    {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"},        {"wav", "audio/wav"},
    {"m4a", "audio/mp4"},
}};

using Bytes = std::string_view;

// The cast matters where `char` is signed: 0xFF would otherwise widen to 0xFFFFFFFF and spoil the
// values put together from it. Neither this nor the readers built on it check the length, so
// callers must do so first.
std::uint32_t byte_at(Bytes b, std::size_t i) {
  return static_cast<unsigned char>(b[i]);
}
std::uint32_t be16(Bytes b, std::size_t i) {
  return byte_at(b, i) << 8 | byte_at(b, i + 1);
}
std::uint32_t be32(Bytes b, std::size_t i) {
  return be16(b, i) << 16 | be16(b, i + 2);
}
std::uint32_t le16(Bytes b, std::size_t i) {
  return byte_at(b, i) | byte_at(b, i + 1) << 8;
}
std::uint32_t le24(Bytes b, std::size_t i) {
  return le16(b, i) | byte_at(b, i + 2) << 16;
}
// Signed, because a BMP may give a negative height for rows stored from the top down: the bytes FE
// FF FF FF are -2.
std::int32_t le32(Bytes b, std::size_t i) {
  return static_cast<std::int32_t>(le16(b, i) | le16(b, i + 2) << 16);
}
bool has_at(Bytes b, std::size_t i, std::string_view what) {
  // The length is compared first, which also keeps `substr` from throwing when `i` lies beyond the
  // end.
  return b.size() >= i + what.size() && b.substr(i, what.size()) == what;
}

std::optional<std::string_view> mime_by_content(Bytes b) {
  const std::size_t n = b.size();
  if (n >= 8 && has_at(b, 0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (n >= 3 && has_at(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (n >= 6 && (has_at(b, 0, "GIF87a") || has_at(b, 0, "GIF89a"))) return "image/gif";
  if (n >= 5 && has_at(b, 0, "%PDF-")) return "application/pdf";
  if (has_at(b, 0, "BM")) return "image/bmp";
  // From here on bytes 8 to 11 are looked at, so at least 12 are needed.
  if (n <= 11) return std::nullopt;
  if (has_at(b, 0, "RIFF") && has_at(b, 8, "WEBP")) return "image/webp";
  if (!has_at(b, 4, "ftyp")) return std::nullopt;
  const std::string_view brand = b.substr(8, 4);
  if (brand == "qt  ") return "video/quicktime";
  if (brand == "mif1" || brand == "msf1") return "image/heif";
  if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc") {
    return "image/heic";
  }
  // Any other brand in an "ftyp" box counts as MP4, and the extension is not asked.
  return "video/mp4";
}

std::optional<std::string_view> mime_by_extension(const Path& path) {
  const std::string extension = to_utf8(path.extension());
  // The extension includes its dot, so a size below 2 means there is none or the name ends in a
  // dot.
  if (extension.size() < 2 || !is_valid_utf8(extension)) return std::nullopt;
  const std::string lower = to_ascii_lower(std::string_view(extension).substr(1));
  for (const auto& [known, mime] : kExtensions) {
    if (known == lower) return mime;
  }
  return std::nullopt;
}

void set_size(MediaSniff& sniff, std::uint32_t width, std::uint32_t height) {
  sniff.width = width;
  sniff.height = height;
}

void jpeg_size(Bytes b, MediaSniff& sniff) {
  const std::size_t n = b.size();
  // Starts behind the two bytes of the start marker and goes from segment to segment until a frame
  // header.
  std::size_t p = 2;
  // The furthest byte read below is `p + 8`, so this bound covers every read in the loop.
  while (p + 9 < n) {
    if (byte_at(b, p) != 0xFF) {
      ++p;
      continue;
    }
    const std::uint32_t marker = byte_at(b, p + 1);
    // Fill bytes and markers that carry no length. A step of one is enough, as the loop then looks
    // for the next 0xFF by itself.
    if (marker == 0xFF || (marker >= 0xD0 && marker <= 0xD9) || marker == 0x01) {
      ++p;
      continue;
    }
    // The frame headers are C0 to CF without C4, C8 and CC, which mark other things. In them the
    // height comes before the width: FF C0 00 11 08 00 01 00 02 is 2 wide and 1 high.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      return set_size(sniff, be16(b, p + 7), be16(b, p + 5));
    }
    // The length counts its own two bytes but not the marker's, hence the 2. Even a length of 0
    // moves on, so the loop ends on damaged files too.
    p += 2 + be16(b, p + 2);
  }
}

void image_size(Bytes b, MediaSniff& sniff) {
  const std::size_t n = b.size();
  if (sniff.mime == "image/png") {
    if (n >= 24 && has_at(b, 12, "IHDR")) set_size(sniff, be32(b, 16), be32(b, 20));
  } else if (sniff.mime == "image/gif") {
    if (n >= 10) set_size(sniff, le16(b, 6), le16(b, 8));
  } else if (sniff.mime == "image/bmp") {
    if (n < 26) return;
    const std::int32_t width = le32(b, 18);
    const std::int32_t height = le32(b, 22);
    // The absolute value of INT32_MIN does not fit in 32 bits, and `std::abs` of it is undefined.
    if (width == INT32_MIN || height == INT32_MIN) return;
    set_size(sniff, static_cast<std::uint32_t>(std::abs(width)),
             static_cast<std::uint32_t>(std::abs(height)));
  } else if (sniff.mime == "image/webp") {
    if (n < 16 || !has_at(b, 12, "VP8")) return;
    // The fourth letter of the chunk's name tells the three forms of WebP apart, and each keeps
    // its dimensions elsewhere.
    const char form = b[15];
    if (form == ' ' && n >= 30) {
      // The low 14 bits are the dimension; the upper two are a scaling hint.
      set_size(sniff, le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    } else if (form == 'L' && n >= 25) {
      // Two 14-bit numbers, each one less than the dimension, are packed into four bytes. With 01
      // 40 00 00 the width is 0 * 256 + 1 + 1 = 2 and the height 0 * 4 + 1 + 1 = 2.
      set_size(sniff, ((byte_at(b, 22) & 0x3F) * 256 + byte_at(b, 21)) + 1,
               (((le16(b, 23) & 0x0FFF) * 4) + (byte_at(b, 22) >> 6)) + 1);
    } else if (form == 'X' && n >= 30) {
      set_size(sniff, le24(b, 24) + 1, le24(b, 27) + 1);
    }
  } else if (sniff.mime == "image/jpeg") {
    if (n >= 12) jpeg_size(b, sniff);
  }
}

/// The components of `path` begin with all those of `root`.
bool lies_within(const Path& path, const Path& root) {
  // Whole components are compared, so "/a/bc" is not within "/a/b". An empty root would hold
  // everything, which is why `rule_allows` asks for `empty()` before it gets here.
  auto at = path.begin();
  for (const Path& part : root) {
    if (part.empty()) continue;  // The end of a root written with a trailing separator.
    if (at == path.end() || *at != part) return false;
    ++at;
  }
  return true;
}

bool same_folder(const Path& a, const Path& b) {
  return lies_within(a, b) && lies_within(b, a);
}

bool rule_allows(const Path& path, const Path& work, const std::optional<Path>& generated,
                 const Path& temp) {
  // This rule looks at the text of the path alone and touches no file. A ".." has to be refused
  // for that reason: "/work/../etc" begins with "/work" but lies elsewhere.
  if (!path.is_absolute()) return false;
  for (const Path& part : path) {
    if (part == "..") return false;
  }
  if (!work.empty() && lies_within(path, work)) return true;
  if (generated && lies_within(path, *generated)) return true;
  const std::string name = to_utf8(path.filename());
  // In the temporary folder only files directly in it count, and only with a name that begins with
  // "codex-", since other programs keep their files there too.
  return !temp.empty() && same_folder(path.parent_path(), temp) && is_valid_utf8(name) &&
         name.size() >= 6 && name.starts_with("codex-");
}

/// The folder as the file system resolves it, where it can.
Path resolved(const Path& folder) {
  // An empty folder stays empty, so that the rule goes on treating it as absent.
  if (folder.empty()) return folder;
  std::error_code error;
  Path real = std::filesystem::weakly_canonical(folder, error);
  return error ? folder : real;
}

/// Reads up to `limit` bytes from the start of the file.
std::optional<std::string> read_start(const Path& path, std::size_t limit) {
  auto file = platform::File::open(path);
  if (!file) return std::nullopt;
  std::string bytes(limit, '\0');
  std::size_t got = 0;
  // One read may give fewer bytes than asked for, so it goes on until the limit or the end of the
  // file, where a read gives 0.
  while (got < limit) {
    const auto read = file->read(std::span(bytes).subspan(got));
    if (!read) return std::nullopt;
    if (*read == 0) break;
    got += *read;
  }
  bytes.resize(got);
  return bytes;
}

}  // namespace

bool tessary_media_path_allowed(const Path& path, const MediaScopeFolders& folders) {
  const auto generated =
      folders.codex_home ? std::optional(*folders.codex_home / "generated_images") : std::nullopt;
  if (!rule_allows(path, folders.work_folder, generated, folders.temp_folder)) return false;
  // A link inside an allowed folder may lead anywhere: what it leads to must be allowed too.
  std::error_code error;
  const Path target = std::filesystem::canonical(path, error);
  if (error || !std::filesystem::is_regular_file(target, error)) return false;
  // Each allowed folder as it lies, too: one that is itself a link is where the link leads.
  return rule_allows(target, resolved(folders.work_folder),
                     generated ? std::optional(resolved(*generated)) : std::nullopt,
                     resolved(folders.temp_folder));
}

std::optional<MediaSniff> tessary_media_sniff(const Path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const std::uint64_t size = std::filesystem::file_size(path, error);
  if (error || size == 0 || size > kMaxMediaSize) return std::nullopt;
  const auto start = read_start(path, kSniffBytes);
  if (!start) return std::nullopt;
  // Content goes before the extension, so a PNG named "x.txt" is an image. Formats without a
  // signature here, such as SVG or plain text, are known by extension alone.
  auto mime = mime_by_content(*start);
  if (!mime) mime = mime_by_extension(path);
  if (!mime) return std::nullopt;
  MediaSniff sniff{.mime = std::string(*mime), .size = size};
  image_size(*start, sniff);
  return sniff;
}

std::string tessary_media_display_name(const Path& path, std::string_view mime) {
  const std::string file_name = to_utf8(path.filename());
  std::string name;
  if (is_valid_utf8(file_name)) {
    std::size_t kept = 0;
    for (std::string_view rest = file_name; !rest.empty() && kept < kNameCharacters;) {
      const Utf8Character character = decode_utf8(rest);
      const char32_t code = character.code;
      // Leaves out control characters, DEL to 159, quotes and both slashes. Only the characters
      // kept count towards the 120, and they are counted as characters, not bytes.
      if (code >= 32 && (code < 127 || code >= 160) && code != '"' && code != '/' && code != '\\') {
        name.append(rest.substr(0, character.size));
        ++kept;
      }
      rest.remove_prefix(character.size);
    }
  }
  name = std::string(trim(name));
  if (!name.empty()) return name;
  std::string_view extension = "bin";
  for (const auto& [known, type] : kExtensions) {
    if (type == mime) {
      extension = known;
      break;
    }
  }
  return "codex-media." + std::string(extension);
}

MediaRegistry::MediaRegistry(Path temp_folder) : temp_folder_(std::move(temp_folder)) {}

std::string MediaRegistry::media_id(const Path& path) {
  // Needs the salt to be set and the mutex held. The same path gives the same handle for as long
  // as the registry lives, and 32 digits is the length that `resolve` insists on.
  return crypto::sha256_hex(salt_ + to_utf8(path)).substr(0, 32);
}

std::optional<TessaryMediaHandle> MediaRegistry::register_file(
    const Path& path, const Path& work_folder, const std::optional<Path>& codex_home,
    std::string_view owner_thread_id) {
  if (!tessary_media_path_allowed(path, {work_folder, codex_home, temp_folder_}))
    return std::nullopt;
  const auto sniff = tessary_media_sniff(path);
  if (!sniff) return std::nullopt;
  std::string id;
  {
    // The file has been checked and read before the lock is taken, so a slow disk does not hold up
    // other callers.
    const std::scoped_lock lock(mutex_);
    if (salt_.empty()) salt_ = crypto::random_bytes(32);
    id = media_id(path);
    // Only a new id joins the order, so registering a file again does not make it younger. The
    // 4097th id pushes out the one first registered, whose handle then no longer resolves.
    if (!entries_.contains(id)) {
      order_.push_back(id);
      while (order_.size() > kRegistryCapacity) {
        entries_.erase(order_.front());
        order_.pop_front();
      }
    }
    // Replaces the owner as well: when two threads register one file, the handle is judged by the
    // later thread.
    entries_.insert_or_assign(id, Entry{path, std::string(owner_thread_id)});
  }
  return TessaryMediaHandle{.handle = std::move(id),
                            .name = tessary_media_display_name(path, sniff->mime),
                            .mime = sniff->mime,
                            .size = sniff->size,
                            .width = sniff->width,
                            .height = sniff->height};
}

Result<TessaryMediaFile> MediaRegistry::resolve(std::string_view handle,
                                                const std::vector<CodexProjectInput>& projects,
                                                const Path& state_database,
                                                const std::optional<Path>& codex_home) {
  const bool well_formed =
      handle.size() == 32 && std::ranges::all_of(handle, [](char c) {
        return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      });
  if (!well_formed) return fail("媒体标识非法");
  Entry entry;
  {
    const std::scoped_lock lock(mutex_);
    const auto found = entries_.find(handle);
    if (found == entries_.end()) return fail("这个文件已经不可用");
    // Copied, so that the lookup and the file reads below run without the lock and a removal
    // meanwhile does no harm.
    entry = found->second;
  }
  // The owner must still be a thread of the projects given now; having been visible at
  // registration is not enough.
  const auto thread = tessary_codex_thread_lookup(state_database, projects, entry.owner);
  if (!thread) return fail("这个文件当前无法访问");
  const MediaScopeFolders folders{to_path(trim(thread->cwd)), codex_home, temp_folder_};
  if (!rule_allows(entry.path, folders.work_folder, codex_home, temp_folder_)) {
    return fail("这个文件当前无法访问");
  }
  // A file that is gone is unavailable; one that now leads elsewhere is not accessible.
  const auto sniff = tessary_media_sniff(entry.path);
  if (!sniff) return fail("这个文件已经不可用");
  if (!tessary_media_path_allowed(entry.path, folders)) return fail("这个文件当前无法访问");
  return TessaryMediaFile{.path = entry.path,
                          .media = {.handle = std::string(handle),
                                    .name = tessary_media_display_name(entry.path, sniff->mime),
                                    .mime = sniff->mime,
                                    .size = sniff->size,
                                    .width = sniff->width,
                                    .height = sniff->height}};
}

std::optional<MediaBlob> MediaRegistry::read_blob(const Path& path, const Path& work_folder,
                                                  const std::optional<Path>& codex_home) const {
  if (!tessary_media_path_allowed(path, {work_folder, codex_home, temp_folder_}))
    return std::nullopt;
  const auto sniff = tessary_media_sniff(path);
  if (!sniff) return std::nullopt;
  // Asks for one byte more than the size found, so that a file which has grown since shows up as
  // too long. One that has shrunk comes out short, and both are refused.
  auto bytes = read_start(path, sniff->size + 1);
  if (!bytes || bytes->size() != sniff->size) return std::nullopt;
  const std::string name = to_utf8(path.filename());
  return MediaBlob{.mime = sniff->mime,
                   .bytes = std::move(*bytes),
                   .name = !name.empty() && is_valid_utf8(name) ? name : "image"};
}

}  // namespace pelmora::codex
