/*
 * Reads the headers and pixels of PNG files through libspng. Each call makes its own PngReader,
 * whose constructor prepares the context step by step and records whether every step succeeded;
 * header and decode give nothing otherwise. decode takes the shape from header, turns away files
 * it would not reproduce whole, and only then reads the pixels, the profile and the chunks behind
 * them.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <spng.h>

#include "features/gateway/images/codecs.h"

namespace pelmora::gateway {

namespace {

class PngReader {
 public:
  // The library reads the caller's bytes in place, so they must outlive the reader. The options
  // come before spng_get_ihdr because that call starts the reading, and is_animated relies on
  // unknown chunks being kept.
  explicit PngReader(std::string_view file) {
    opened_ = context_ && spng_set_png_buffer(png(), file.data(), file.size()) == SPNG_OK &&
              spng_set_chunk_limits(png(), kDecoderMemoryLimit, kDecoderMemoryLimit) == SPNG_OK &&
              spng_set_option(png(), SPNG_KEEP_UNKNOWN_CHUNKS, 1) == SPNG_OK &&
              spng_get_ihdr(png(), &ihdr_) == SPNG_OK;
  }

  std::optional<ImageHeader> header() {
    if (!opened_) return std::nullopt;
    spng_trns transparency{};
    // A tRNS chunk gives transparency to colour types without an alpha channel, so it counts as
    // alpha here, and SPNG_DECODE_TRNS later writes it into the fourth channel.
    const bool has_alpha = ihdr_.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                           ihdr_.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                           spng_get_trns(png(), &transparency) == SPNG_OK;
    return ImageHeader{ihdr_.width, ihdr_.height, has_alpha};
  }

  std::optional<DecodedImage> decode() {
    const auto shape = header();
    // Samples of 16 bits would lose precision in the 8-bit formats below.
    if (!shape || ihdr_.bit_depth > 8 || is_animated()) return std::nullopt;

    DecodedImage decoded{Image(shape->width, shape->height, shape->has_alpha)};
    auto& samples = decoded.image.samples;
    const int format = shape->has_alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    // The format and the image's channels must both follow has_alpha, since the library refuses a
    // buffer too small for the format.
    if (spng_decode_image(png(), samples.data(), samples.size(), format, SPNG_DECODE_TRNS) != 0) {
      return std::nullopt;
    }
    if (spng_iccp iccp{}; spng_get_iccp(png(), &iccp) == SPNG_OK) {
      // Copied, because the profile belongs to the context and goes with it; the same holds for
      // the EXIF data below.
      decoded.image.icc_profile.assign(iccp.profile, iccp.profile_len);
    }
    if (spng_decode_chunks(png()) != SPNG_OK) return std::nullopt;  // EXIF may follow the pixels.
    if (spng_exif exif{}; spng_get_exif(png(), &exif) == SPNG_OK) {
      decoded.exif.assign(exif.data, exif.length);
    }
    return decoded;
  }

 private:
  spng_ctx* png() { return context_.get(); }

  /// The library knows nothing of animation, and would give the first frame for the whole.
  bool is_animated() {
    std::uint32_t count = 0;
    // The first call only asks for the count, and the second fills the list. A file without
    // unknown chunks gives an error code here, which means not animated.
    if (spng_get_unknown_chunks(png(), nullptr, &count) != SPNG_OK) return false;
    std::vector<spng_unknown_chunk> chunks(count);
    spng_get_unknown_chunks(png(), chunks.data(), &count);
    return std::ranges::any_of(chunks, [](const spng_unknown_chunk& chunk) {
      // The type is four bytes with no terminator, so string functions would read past it.
      return std::memcmp(chunk.type, "acTL", sizeof chunk.type) == 0;
    });
  }

  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context_{spng_ctx_new(0), spng_ctx_free};
  spng_ihdr ihdr_{};
  bool opened_ = false;
};

}  // namespace

std::optional<ImageHeader> read_png_header(std::string_view file) {
  return PngReader(file).header();
}

std::optional<DecodedImage> decode_png(std::string_view file) {
  return PngReader(file).decode();
}

}  // namespace pelmora::gateway
