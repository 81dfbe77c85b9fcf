#include "desktop/model/assets.h"

#include <algorithm>
#include <cstdint>

#include <brotli/decode.h>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/store/files.h"

namespace pelmora::desktop {
namespace {

constexpr std::string_view kIndexPage = "/index.html";
constexpr std::string_view kHtml = "text/html";

std::string_view media_type_of(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", kHtml},          {".js", "text/javascript"},    {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},         {".webp", "image/webp"},
      {".jpg", "image/jpeg"},    {".json", "application/json"}, {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

std::optional<std::string> decompress(const CompressedAsset& asset) {
  std::string bytes(asset.size, '\0');
  std::size_t size = bytes.size();
  const BrotliDecoderResult outcome = BrotliDecoderDecompress(
      asset.brotli.size(), reinterpret_cast<const std::uint8_t*>(asset.brotli.data()), &size,
      reinterpret_cast<std::uint8_t*>(bytes.data()));
  if (outcome != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return bytes;
}

/// The web engine cannot send headers for a scheme of our own, so the policy goes into the page,
/// ahead of everything that it governs. A page that has no place for it is not served.
std::optional<std::string> with_policy(std::string_view page, std::string_view policy) {
  const auto halves = split_once(page, "<head>");
  if (!halves) return std::nullopt;
  return fmt::format(
      R"({}<head><meta charset="UTF-8"><meta http-equiv="Content-Security-Policy" content="{}">{})",
      halves->first, policy, halves->second);
}

}  // namespace

AssetSource embedded_assets(std::span<const CompressedAsset> table) {
  return [table](std::string_view path) -> std::optional<std::string> {
    const auto asset = std::ranges::find(table, path, &CompressedAsset::path);
    if (asset == table.end()) return std::nullopt;
    return decompress(*asset);
  };
}

AssetSource folder_assets(Path folder) {
  return [folder = std::move(folder)](std::string_view path) -> std::optional<std::string> {
    if (path.contains("..")) return std::nullopt;
    return to_optional(read_file(folder / to_path(path).relative_path()));
  };
}

std::optional<Asset> serve_asset(const AssetSource& source, std::string_view path,
                                 std::string_view content_policy) {
  const auto load = [&](std::string_view name) -> std::optional<Asset> {
    const std::string_view type = media_type_of(name);
    std::optional<std::string> bytes = source(name);
    if (bytes && type == kHtml) bytes = with_policy(*bytes, content_policy);
    if (!bytes) return std::nullopt;
    return Asset{type, std::move(*bytes)};
  };

  const std::string stem(strip_suffix(path, "/").value_or(path));
  if (stem.empty()) return load(kIndexPage);
  for (const std::string_view ending :
       {std::string_view(), std::string_view(".html"), kIndexPage}) {
    if (auto asset = load(stem + std::string(ending))) return asset;
  }
  log("assets", "{} not found, falling back to index.html", path);
  return load(kIndexPage);
}

}  // namespace pelmora::desktop
