#include "features/gateway/images/optimizer.h"

#include <new>

#include "features/gateway/images/codecs.h"
#include "features/gateway/images/orientation.h"
#include "features/gateway/images/similarity.h"

namespace pelmora::gateway {

namespace {

constexpr std::size_t kSmallestFile = 128 * 1024;
constexpr std::uint64_t kMostPixels = 40'000'000;
/// A JPEG below this is compressed harder already than we would do it.
constexpr double kLeastJpegBytesPerPixel = 0.3;
/// A PNG that compresses worse than this is taken for a photograph.
constexpr double kPhotoBytesPerPixel = 1.0;
constexpr int kJpegQuality = 92;
constexpr double kLeastJpegSaving = 0.15;
constexpr double kLeastWebpSaving = 0.02;
constexpr double kLeastPsnrDecibels = 42;

struct Decoder {
  std::optional<ImageHeader> (*read_header)(std::string_view file);
  std::optional<DecodedImage> (*decode)(std::string_view file);
};
constexpr Decoder kPng{read_png_header, decode_png};
constexpr Decoder kJpeg{read_jpeg_header, decode_jpeg};
constexpr Decoder kWebp{read_webp_header, decode_webp};

enum class Target { Jpeg, Webp };

std::optional<ImageHeader> read_workable_header(const Decoder& decoder, std::string_view file) {
  const auto header = decoder.read_header(file);
  if (!header || header->pixels() == 0 || header->pixels() > kMostPixels) return std::nullopt;
  return header;
}

std::optional<Image> decode_oriented_image(const Decoder& decoder, std::string_view file) {
  auto decoded = decoder.decode(file);
  if (!decoded) return std::nullopt;
  return make_upright(std::move(decoded->image), exif_orientation(decoded->exif));
}

std::optional<Target> choose_target(bool from_jpeg, const ImageHeader& header, std::size_t size) {
  const double bytes_per_pixel = static_cast<double>(size) / static_cast<double>(header.pixels());
  if (from_jpeg) {
    if (bytes_per_pixel < kLeastJpegBytesPerPixel) return std::nullopt;
    return Target::Jpeg;
  }
  return !header.has_alpha && bytes_per_pixel > kPhotoBytesPerPixel ? Target::Jpeg : Target::Webp;
}

/// We write RGB, and viewers ignore a profile for anything else: the tones would shift.
bool profile_fits_rgb(std::string_view profile) {
  constexpr std::size_t kColourSpaceOffset = 16;
  return profile.size() < kColourSpaceOffset ||
         profile.substr(kColourSpaceOffset).starts_with("RGB ");
}

bool saves_enough(Target target, std::size_t before, std::size_t after) {
  if (after >= before) return false;
  const double saving = static_cast<double>(before - after) / static_cast<double>(before);
  return saving >= (target == Target::Jpeg ? kLeastJpegSaving : kLeastWebpSaving);
}

bool shows_the_same(Target target, std::string_view file, const Image& source) {
  const Decoder& decoder = target == Target::Jpeg ? kJpeg : kWebp;
  if (!read_workable_header(decoder, file)) return false;
  const auto image = decode_oriented_image(decoder, file);
  if (!image || image->width != source.width || image->height != source.height) return false;
  if (target == Target::Webp) return true;
  const auto psnr = rgba_psnr(comparison_thumbnail(source), comparison_thumbnail(*image));
  return psnr >= kLeastPsnrDecibels;
}

/// Nothing means that the input is kept.
std::optional<OptimizedImage> reencode(std::string_view file, std::string_view format,
                                       const std::stop_token& stop) try {
  if (file.size() < kSmallestFile || (format != "png" && format != "jpeg")) return std::nullopt;
  const bool from_jpeg = format == "jpeg";
  const Decoder& decoder = from_jpeg ? kJpeg : kPng;

  const auto header = read_workable_header(decoder, file);
  if (!header) return std::nullopt;
  const auto target = choose_target(from_jpeg, *header, file.size());
  if (!target) return std::nullopt;
  const auto source = decode_oriented_image(decoder, file);
  if (!source || !profile_fits_rgb(source->icc_profile) || stop.stop_requested()) {
    return std::nullopt;
  }

  auto encoded = *target == Target::Jpeg ? encode_jpeg(*source, kJpegQuality)
                                         : encode_lossless_webp(*source, stop);
  if (!encoded || !saves_enough(*target, file.size(), encoded->size())) return std::nullopt;
  if (!shows_the_same(*target, *encoded, *source)) return std::nullopt;
  return OptimizedImage{std::move(*encoded), *target == Target::Jpeg ? "jpeg" : "webp"};
} catch (const std::bad_alloc&) {
  return std::nullopt;
}

}  // namespace

OptimizedImage optimize_image(std::string bytes, std::string format, std::stop_token stop) {
  if (format == "jpg") format = "jpeg";
  if (auto smaller = reencode(bytes, format, stop)) return std::move(*smaller);
  return {std::move(bytes), std::move(format)};
}

}  // namespace pelmora::gateway
