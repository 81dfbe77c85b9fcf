/*
 * Finds base64 images and files in parsed JSON, decodes them, and rewrites their items to carry a
 * URL. A cheap byte search comes first, then a recursive walk that records the path and kind of
 * each asset. `follow` turns a path back into a pointer, which the caller passes to
 * `decode_inline_asset` and later to `rewrite_asset_item`. The walk and the decoder share the same
 * parsing helpers, so they agree on what counts as an image part or an input file. Nothing is kept
 * between calls.
 */
#include "features/gateway/assets/inline_assets.h"

#include <algorithm>
#include <array>

#include "core/base/encoding.h"
#include "core/base/text.h"
#include "core/crypto/digest.h"

namespace pelmora::gateway {
namespace {

constexpr std::string_view kImageDataPrefix = "data:image/";
// Both separators belong to the marker, so the text before it is the media type and the text after
// it is the payload.
constexpr std::string_view kBase64Marker = ";base64,";

// Entries are in lower case, because names are lowered before the lookup.
constexpr auto kFileExtensions = std::to_array<std::string_view>({
    "c",       "h",       "r",        "s",          "cc",    "hh",    "in",     "js",     "md",
    "pl",      "py",      "ts",       "go",         "rs",    "rb",    "sh",     "cs",     "kt",
    "jl",      "ex",      "hs",       "tf",         "pdf",   "xla",   "xlb",    "xlc",    "xlm",
    "xls",     "xlt",     "xlw",      "csv",        "tsv",   "iif",   "doc",    "dot",    "odt",
    "rtf",     "pot",     "ppa",      "pps",        "ppt",   "pwz",   "wiz",    "asm",    "bat",
    "cpp",     "css",     "cxx",      "def",        "dic",   "eml",   "htm",    "ics",    "ifb",
    "ksh",     "log",     "mht",      "mjs",        "nws",   "rst",   "sql",    "srt",    "txt",
    "vcf",     "vtt",     "xml",      "tsx",        "jsx",   "php",   "zsh",    "tex",    "kts",
    "lua",     "exs",     "clj",      "awk",        "ini",   "hcl",   "yml",    "key",    "xlsx",
    "docx",    "pptx",    "conf",     "html",       "json",  "list",  "mime",   "text",   "java",
    "bash",    "dart",    "diff",     "scss",       "sass",  "less",  "toml",   "yaml",   "mhtml",
    "swift",   "patch",   "proto",    "json5",      "astro", "pages", "groovy", "gradle", "ndjson",
    "graphql", "numbers", "markdown", "properties",
});
// A forgotten comma would silently join two neighbours into one string; the count catches that. It
// has to change with the list.
static_assert(kFileExtensions.size() == 112);

const json::Value* member(const json::Value& value, std::string_view key) {
  return value.find(key);
}

// None when the member is absent or not a string. The view points into the JSON value, so it must
// not be used once that member is changed.
std::optional<std::string_view> text_member(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  return found ? found->as_string() : std::nullopt;
}

/// The data URL of an image part, wherever its type keeps it.
std::optional<std::string_view> image_part_url(const json::Value& item) {
  const auto type = text_member(item, "type");
  // This type nests its URL, as in {"image_url":{"url":"data:..."}}, and a plain string there is
  // not accepted. "input_image" holds the string directly.
  if (type == "image_url") {
    const json::Value* image_url = member(item, "image_url");
    return image_url && image_url->as_object() ? text_member(*image_url, "url") : std::nullopt;
  }
  if (type == "input_image") return text_member(item, "image_url");
  return std::nullopt;
}

// Judges by the leading bytes, since a generated image's "result" is bare base64 that names no
// format.
std::optional<std::string> image_format_of(std::string_view bytes) {
  const auto starts = [&](std::string_view signature, std::size_t at = 0) {
    // The size is tested first because `substr` throws when `at` lies past the end.
    return bytes.size() >= at + signature.size() && bytes.substr(at, signature.size()) == signature;
  };
  if (bytes.size() >= 8 && starts("\x89PNG\r\n\x1a\n")) return "png";
  if (starts("\xff\xd8\xff")) return "jpeg";
  // RIFF is a container for other formats too, so the name at bytes 8 to 11 decides; bytes 4 to 7
  // hold a length.
  if (bytes.size() >= 12 && starts("RIFF") && starts("WEBP", 8)) return "webp";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  return std::nullopt;
}

constexpr char kGeneratedText[] = "Image generated earlier in this conversation.";
constexpr char kGeneratedWithPrompt[] =
    "Image generated earlier in this conversation. The image-generation tool's revised prompt "
    "was:\n";

}  // namespace

// A hit is only a hint: the same text can stand in a body that has no usable asset. The walk then
// finds nothing and the body stays as it was.
bool request_has_inline_assets(std::string_view body) {
  return body.find("\"data:image/") != std::string_view::npos ||
         body.find("\"file_data\"") != std::string_view::npos ||
         body.find("\"image_generation_call\"") != std::string_view::npos;
}

// `path` is one shared buffer: each step down adds a segment and removes it on return, so the
// caller gets it back unchanged. An image in a message might be recorded as "input", 0, "content",
// 1.
void collect_asset_locations(const json::Value& value, std::vector<PathSegment>& path,
                             std::vector<AssetLocation>& out) {
  if (const json::Array* elements = value.as_array()) {
    for (std::size_t index = 0; index < elements->size(); ++index) {
      path.emplace_back(index);
      collect_asset_locations((*elements)[index], path, out);
      path.pop_back();
    }
    return;
  }
  const json::Object* members = value.as_object();
  if (!members) return;

  // Copies the path as it stands, since the walk goes on changing it.
  const auto record = [&](AssetKind kind) { out.push_back({path, kind}); };
  const auto type = text_member(value, "type");
  // An image part with an ordinary web URL or an unsupported subtype is not recorded; its members
  // are searched like those of other objects.
  if ((type == "image_url" || type == "input_image") && image_part_url(value) &&
      parse_image_data_url(*image_part_url(value))) {
    // Returning here keeps recorded items from nesting, so rewriting one cannot break the path to
    // another.
    return record(AssetKind::ImagePart);
  }
  if (type == "input_file" && input_file_payload(value)) return record(AssetKind::InputFile);
  // Takes any text as "result"; whether it is base64 of a known image format is settled in
  // `decode_inline_asset`.
  if (type == "image_generation_call" && text_member(value, "result")) {
    return record(AssetKind::GeneratedImage);
  }
  for (const auto& [name, child] : *members) {
    path.emplace_back(name);
    collect_asset_locations(child, path, out);
    path.pop_back();
  }
}

// Never creates what is missing: an index past the end or a segment that meets the wrong kind of
// value gives null. An empty path leads to the root.
json::Value* follow(json::Value& root, const std::vector<PathSegment>& path) {
  json::Value* at = &root;
  for (const PathSegment& segment : path) {
    if (const auto* name = std::get_if<std::string>(&segment)) {
      at = at->find(*name);
    } else {
      json::Array* elements = at->as_array();
      const std::size_t index = std::get<std::size_t>(segment);
      at = elements && index < elements->size() ? &(*elements)[index] : nullptr;
    }
    if (!at) return nullptr;
  }
  return at;
}

std::optional<DataUrl> parse_image_data_url(std::string_view url) {
  if (url.size() <= 10 || !url.starts_with(kImageDataPrefix)) return std::nullopt;
  // In "data:image/png;base64,iVBO" the prefix takes 11 characters and the marker is at 14, so the
  // subtype is the 3 characters "png" and the payload starts at 14 + 8 = 22.
  const std::size_t marker = url.find(kBase64Marker, kImageDataPrefix.size());
  if (marker == std::string_view::npos) return std::nullopt;
  const std::string_view subtype =
      url.substr(kImageDataPrefix.size(), marker - kImageDataPrefix.size());
  // A view into `url`, valid only as long as the text it came from.
  const std::string_view payload = url.substr(marker + kBase64Marker.size());
  if (subtype == "png" || subtype == "gif" || subtype == "jpeg" || subtype == "webp") {
    return DataUrl{std::string(subtype), payload};
  }
  // Both spellings yield "jpeg", so the same payload gets the same cache key under either.
  if (subtype == "jpg") return DataUrl{"jpeg", payload};
  return std::nullopt;
}

std::optional<FilePayload> input_file_payload(const json::Value& item) {
  if (text_member(item, "type") != "input_file") return std::nullopt;
  const auto name = text_member(item, "filename");
  // The last dot counts: "notes.v2.MD" gives "md". A name without a dot is refused.
  const std::size_t dot = name ? name->rfind('.') : std::string_view::npos;
  if (dot == std::string_view::npos) return std::nullopt;
  std::string extension = to_ascii_lower(name->substr(dot + 1));
  if (!is_allowed_input_file_extension(extension)) return std::nullopt;

  const auto data = text_member(item, "file_data");
  if (!data || !data->starts_with("data:")) return std::nullopt;
  const std::string_view rest = data->substr(5);
  const std::size_t marker = rest.find(kBase64Marker);
  // A marker at 0 means that no media type was given, as in "data:;base64,AAAA", and is refused.
  // The type itself is not checked; the extension alone gives the format.
  if (marker == std::string_view::npos || marker == 0) return std::nullopt;
  const std::string_view payload = rest.substr(marker + kBase64Marker.size());
  if (payload.empty()) return std::nullopt;
  return FilePayload{std::move(extension), payload};
}

bool is_allowed_input_file_extension(std::string_view extension) {
  return std::ranges::find(kFileExtensions, extension) != kFileExtensions.end();
}

// Parses the item again instead of relying on the walk, and returns none if it no longer fits
// `kind`. Image parts and files bring their format along; a generated image gets its own from the
// decoded bytes.
std::optional<DecodedAsset> decode_inline_asset(const json::Value& item, AssetKind kind,
                                                std::size_t budget) {
  std::string_view base64;
  std::optional<std::string> format;
  switch (kind) {
    case AssetKind::GeneratedImage:
      if (const auto result = text_member(item, "result"))
        base64 = *result;
      else
        return std::nullopt;
      break;
    case AssetKind::ImagePart: {
      const auto url = image_part_url(item);
      const auto parsed = url ? parse_image_data_url(*url) : std::nullopt;
      if (!parsed) return std::nullopt;
      base64 = parsed->payload;
      format = parsed->format;
      break;
    }
    case AssetKind::InputFile: {
      const auto payload = input_file_payload(item);
      if (!payload) return std::nullopt;
      base64 = payload->payload;
      format = payload->extension;
      break;
    }
  }
  // The encoded length of `budget` bytes, compared before anything is decoded.
  if (base64.size() > 4 * ((budget + 2) / 3)) return std::nullopt;
  auto bytes = decode_base64(base64);
  if (!bytes) return std::nullopt;
  // No separate test for emptiness is needed here, since empty bytes match no signature.
  if (kind == AssetKind::GeneratedImage) {
    format = image_format_of(*bytes);
    if (!format) return std::nullopt;
  } else if (bytes->empty()) {
    return std::nullopt;
  }
  // `base64` still views the item's text, so moving the decoded bytes away does not affect the
  // digest.
  return DecodedAsset{std::move(*bytes), std::move(*format), crypto::md5_hex(base64)};
}

// Changes the item in place. Image parts and files keep members not named here, such as an image's
// "detail", while a generated image is replaced as a whole.
void rewrite_asset_item(json::Value& item, AssetKind kind, std::string_view url) {
  json::Object* members = item.as_object();
  if (!members) return;
  switch (kind) {
    case AssetKind::ImagePart:
      // The URL goes back where `image_part_url` reads it: directly in the member for
      // "input_image", one level deeper for "image_url".
      if (text_member(item, "type") == "input_image") {
        (*members)["image_url"] = url;
      } else if (json::Object* image_url = (*members)["image_url"].as_object()) {
        (*image_url)["url"] = url;
      }
      return;
    case AssetKind::InputFile:
      members->erase("file_data");
      members->erase("filename");
      (*members)["file_url"] = url;
      return;
    case AssetKind::GeneratedImage: {
      // A blank prompt is treated like a missing one. The text is put together before `item` is
      // assigned, because the assignment discards the prompt.
      const auto prompt = non_blank(text_member(item, "revised_prompt"));
      std::string text = prompt ? kGeneratedWithPrompt + *prompt : kGeneratedText;
      json::Array content{
          json::Object{{"type", "input_text"}, {"text", std::move(text)}},
          json::Object{{"type", "input_image"}, {"image_url", url}, {"detail", "auto"}}};
      // Every member of the old call goes, its "result" included. The item keeps its place in the
      // array, so the indexes in later paths still hold.
      item = json::Object{{"type", "message"}, {"role", "user"}, {"content", std::move(content)}};
      return;
    }
  }
}

}  // namespace pelmora::gateway
