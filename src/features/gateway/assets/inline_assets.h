#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.h"

namespace pelmora::gateway {

// Tools send images and files inside their turns as base64 text, and send them again with every
// turn of the conversation. These find such assets in a turn's body, decode them, and put a URL in
// their place.

enum class AssetKind {
  /// An "image_url" or "input_image" part with a data URL.
  ImagePart,
  /// The base64 "result" of an "image_generation_call" in the history.
  GeneratedImage,
  /// An "input_file" with base64 "file_data".
  InputFile,
};

/// A member name or an array index.
using PathSegment = std::variant<std::string, std::size_t>;

struct AssetLocation {
  /// From the body's top level to the item.
  std::vector<PathSegment> path;
  AssetKind kind = AssetKind::ImagePart;
};

struct DecodedAsset {
  std::string bytes;
  /// "png", "jpeg", "gif" or "webp"; for a file the extension of its name, in lower case.
  std::string format;
  /// Of the base64 text as the request carries it, so that a resent asset is known before it is
  /// decoded again.
  std::string md5_hex;
};

/// A byte search, so that bodies without assets are never parsed.
bool request_has_inline_assets(std::string_view body);

/// Appends the assets below `value`, which `path` leads to, in document order; members of an object
/// in the order of their names. An asset's item is not searched further.
void collect_asset_locations(const json::Value& value, std::vector<PathSegment>& path,
                             std::vector<AssetLocation>& out);

/// The value that `path` leads to, if it still does.
json::Value* follow(json::Value& root, const std::vector<PathSegment>& path);

struct DataUrl {
  std::string format;
  std::string_view payload;
};
std::optional<DataUrl> parse_image_data_url(std::string_view url);

struct FilePayload {
  std::string extension;
  std::string_view payload;
};
std::optional<FilePayload> input_file_payload(const json::Value& item);
bool is_allowed_input_file_extension(std::string_view extension);

/// None when the item holds no asset, or one of more than `budget` bytes when its base64 text is
/// already too long for that.
std::optional<DecodedAsset> decode_inline_asset(const json::Value& item, AssetKind kind,
                                                std::size_t budget);

/// Makes the item refer to `url` in place of its base64 data. A generated image becomes a user
/// message that shows it.
void rewrite_asset_item(json::Value& item, AssetKind kind, std::string_view url);

}  // namespace pelmora::gateway
