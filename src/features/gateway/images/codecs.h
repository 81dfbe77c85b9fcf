#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "features/gateway/images/image.h"

// The image libraries behind plain, thread-safe functions. Each gives nothing on any failure. A
// decoder allocates what the file's header asks for, so look at the header first.

namespace pelmora::gateway {

/// The most that a library may take for itself while decoding.
inline constexpr std::size_t kDecoderMemoryLimit = 512 * 1024 * 1024;

struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  /// Also where a palette or a colour key makes pixels transparent.
  bool has_alpha = false;

  std::uint64_t pixels() const { return std::uint64_t{width} * height; }
};

struct DecodedImage {
  /// As it is stored, which need not be upright.
  Image image;
  /// From its byte-order mark on; empty when there is none.
  std::string exif = {};
};

std::optional<ImageHeader> read_png_header(std::string_view file);
/// Refuses what an `Image` cannot hold: 16-bit samples and animations.
std::optional<DecodedImage> decode_png(std::string_view file);

std::optional<ImageHeader> read_jpeg_header(std::string_view file);
/// Refuses CMYK, and damaged files that libjpeg would fill up with grey.
std::optional<DecodedImage> decode_jpeg(std::string_view file);
/// Baseline, with colour at full resolution. Drops any alpha.
std::optional<std::string> encode_jpeg(const Image& image, int quality);

std::optional<ImageHeader> read_webp_header(std::string_view file);
/// The pixels only: this serves to check our own files.
std::optional<DecodedImage> decode_webp(std::string_view file);
std::optional<std::string> encode_lossless_webp(const Image& image, std::stop_token stop);

}  // namespace pelmora::gateway
