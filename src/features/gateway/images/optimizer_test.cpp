#include "features/gateway/images/optimizer.h"

#include <random>
#include <ranges>

#include <fmt/format.h>
#include <spng.h>

#include "core/platform/process.h"
#include "features/gateway/images/codecs.h"
#include "features/gateway/images/similarity.h"
#include "support/expect.h"

namespace pelmora::gateway {
namespace {

using namespace std::string_literals;

constexpr std::size_t kSmallestFile = 131'072;

/// Pipes `input` through ImageMagick, which makes the inputs and judges the results.
std::string magick(std::string_view input, std::string_view arguments) {
  platform::Command command{.program = "convert-im6",
                            .arguments = {"-limit", "thread", "1"},
                            .environment = platform::Environment::current()};
  for (const auto word : std::views::split(arguments, ' ')) {
    command.arguments.emplace_back(word.begin(), word.end());
  }
  const auto result = must(platform::run(command, {.input = input}));
  EXPECT_TRUE(result.succeeded()) << arguments << ": " << result.errors;
  return result.output;
}

/// Smooth colours that look different from every side, with `grain` of noise on them.
Image photo(int grain, std::size_t width = 600, std::size_t height = 400) {
  Image image(width, height, /*alpha=*/false);
  std::minstd_rand random;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t tones[] = {x * 150 / width, y * 150 / height, 80};
      for (int i = 0; i < 3; ++i) {
        image.pixel(x, y)[i] = static_cast<std::uint8_t>(tones[i] + random() % (grain + 1));
      }
    }
  }
  return image;
}

std::string write(const Image& image, std::string_view arguments) {
  return magick(std::string(image.samples.begin(), image.samples.end()),
                fmt::format("-size {}x{} -depth 8 rgb:- {}", image.width, image.height, arguments));
}

std::vector<std::uint8_t> seen_pixels(std::string_view file) {
  const std::string rgba = magick(file, "- -auto-orient -depth 8 rgba:-");
  return {rgba.begin(), rgba.end()};
}

std::string describe(std::string_view file) {
  return magick(file, "- -format %m,%wx%h info:-");
}

/// A PNG with chunks that ImageMagick does not write; `add_chunks` sets them.
template <class AddChunks>
std::string png_with(const Image& image, AddChunks add_chunks) {
  spng_ctx* png = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(png, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{static_cast<std::uint32_t>(image.width),
                   static_cast<std::uint32_t>(image.height),
                   8,
                   SPNG_COLOR_TYPE_TRUECOLOR,
                   0,
                   0,
                   0};
  spng_set_ihdr(png, &header);
  EXPECT_EQ(add_chunks(png), SPNG_OK);
  spng_encode_image(png, image.samples.data(), image.samples.size(), SPNG_FMT_PNG,
                    SPNG_ENCODE_FINALIZE);
  std::size_t size = 0;
  int error = 0;
  char* bytes = static_cast<char*>(spng_get_png_buffer(png, &size, &error));
  std::string file(bytes, size);
  std::free(bytes);
  spng_ctx_free(png);
  return file;
}

std::string exif(char orientation, bool big_endian) {
  return big_endian
             ? "MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0"s + orientation + "\0\0\0\0\0\0"s
             : "II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0"s + orientation + "\0\0\0\0\0\0\0"s;
}

std::string with_exif(std::string jpeg, const std::string& block) {
  return jpeg.insert(2, "\xff\xe1\0"s + static_cast<char>(block.size() + 8) + "Exif\0\0"s + block);
}

/// Enough of a profile for it to be carried along.
std::string profile_for(std::string_view colour_space) {
  std::string profile = "\0\0\x01\0"s + std::string(252, '\0');
  return profile.replace(16, 4, colour_space).replace(36, 4, "acsp");
}

std::string png_with_profile(std::string profile) {
  return png_with(photo(4), [&](spng_ctx* png) {
    spng_iccp chunk{"test", profile.size(), profile.data()};
    return spng_set_iccp(png, &chunk);
  });
}

/// Raises a file's size, and so its bytes per pixel, without changing the image.
std::string padded(std::string file, std::size_t size) {
  EXPECT_LE(file.size(), size);
  file.resize(size);
  return file;
}

TEST(OptimizeImage, TurnsPhotographsIntoCloseAndSmallerJpegs) {
  const std::pair<std::string, std::string> cases[] = {
      {write(photo(4), "png24:-"), "png"},
      {write(photo(4), "-interlace PNG png24:-"), "png"},
      {write(photo(4), "-quality 100 jpeg:-"), "jpg"},
      {padded(write(photo(4), "-colorspace Gray -quality 100 jpeg:-"), 200'000), "jpeg"},
  };
  for (const auto& [file, format] : cases) {
    const OptimizedImage result = optimize_image(file, format);
    EXPECT_EQ(result.format, "jpeg");
    EXPECT_LE(result.bytes.size(), file.size() * 85 / 100);
    EXPECT_EQ(describe(result.bytes), "JPEG,600x400");
    EXPECT_GT(rgba_psnr(seen_pixels(file), seen_pixels(result.bytes)), 42);
  }
}

TEST(OptimizeImage, KeepsEveryPixelOfDrawingsAndTransparentImages) {
  const std::string cases[] = {
      write(photo(4), "-alpha set -channel A -evaluate set 50% png32:-"),
      png_with(photo(4),
               [](spng_ctx* png) {
                 spng_trns colour_key{.red = 2, .green = 2, .blue = 82};
                 return spng_set_trns(png, &colour_key);
               }),
      padded(write(photo(0), "png24:-"), kSmallestFile),
      padded(write(photo(0), "-colors 16 png8:-"), kSmallestFile),
      padded(write(photo(0), "-colorspace Gray -depth 4 png:-"), kSmallestFile),
  };
  for (const std::string& file : cases) {
    const OptimizedImage result = optimize_image(file, "png");
    EXPECT_EQ(result.format, "webp");
    EXPECT_EQ(describe(result.bytes), "WEBP,600x400");
    EXPECT_TRUE(seen_pixels(result.bytes) == seen_pixels(file));
  }
}

TEST(OptimizeImage, ReturnsTheInputWhereItCannotDoBetter) {
  const std::string png = write(photo(4), "png24:-");
  const std::string jpeg = write(photo(4), "-quality 100 jpeg:-");
  const std::string animated = png_with(photo(4), [](spng_ctx* context) {
    static char frames[] = {0, 0, 0, 2, 0, 0, 0, 0};
    static spng_unknown_chunk chunk{{'a', 'c', 'T', 'L'}, sizeof frames, frames, SPNG_AFTER_IHDR};
    return spng_set_unknown_chunks(context, &chunk, 1);
  });
  std::string vast = write(photo(0, 8, 8), "jpeg:-");
  vast.replace(vast.find("\xff\xc0") + 5, 4, "\xf0\xf0\xf0\xf0");

  const struct {
    const char* why;
    std::string file;
    std::string format;
  } cases[] = {
      {"small", padded(write(photo(0), "png24:-"), kSmallestFile - 1), "png"},
      {"names are exact", png, "PNG"},
      {"already WebP", png, "webp"},
      {"misnamed", png, "jpeg"},
      {"16 bits", write(photo(4), "-depth 16 png48:-"), "png"},
      {"animated", animated, "png"},
      {"grey profile", png_with_profile(profile_for("GRAY")), "png"},
      {"cut PNG", png.substr(0, png.size() - 1000), "png"},
      {"cut JPEG", jpeg.substr(0, jpeg.size() - 1000), "jpeg"},
      {"CMYK", write(photo(4), "-colorspace CMYK -quality 100 jpeg:-"), "jpeg"},
      {"too many pixels", padded(vast, kSmallestFile), "jpeg"},
      {"lean JPEG", padded(write(photo(0, 800, 600), "jpeg:-"), kSmallestFile), "jpeg"},
      {"saves too little", write(photo(60), "-sampling-factor 1x1 -quality 92 jpeg:-"), "jpeg"},
      {"loses too much", write(photo(100), "png24:-"), "png"},
  };
  for (const auto& [why, file, format] : cases) {
    EXPECT_GE(file.size(), kSmallestFile - 1) << why;
    const OptimizedImage result = optimize_image(file, format);
    EXPECT_TRUE(result.bytes == file) << why;
    EXPECT_EQ(result.format, format) << why;
  }
  EXPECT_EQ(optimize_image("tiny", "jpg").format, "jpeg");

  const std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(optimize_image(png, "png", stopped.get_token()).format, "png");
}

TEST(OptimizeImage, WritesTheImageUpright) {
  const std::string stored = padded(write(photo(0, 60, 40), "-quality 100 jpeg:-"), kSmallestFile);
  for (char orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(static_cast<int>(orientation));
    const std::string file = with_exif(stored, exif(orientation, orientation % 2 == 0));
    const std::string result = optimize_image(file, "jpeg").bytes;
    EXPECT_LT(result.size(), file.size());
    EXPECT_EQ(describe(result), orientation <= 4 ? "JPEG,60x40" : "JPEG,40x60");
    EXPECT_GT(rgba_psnr(seen_pixels(file), seen_pixels(result)), 40);
  }

  const std::string damaged = with_exif(stored, exif(6, true).substr(0, 19));
  EXPECT_EQ(describe(optimize_image(damaged, "jpeg").bytes), "JPEG,60x40");

  std::string block = exif(6, true);
  const std::string png = png_with(photo(4), [&](spng_ctx* context) {
    spng_exif chunk{block.size(), block.data()};
    return spng_set_exif(context, &chunk);
  });
  EXPECT_EQ(describe(optimize_image(png, "png").bytes), "JPEG,400x600");
}

TEST(OptimizeImage, CarriesTheColourProfileAlong) {
  Image image = photo(4);
  image.icc_profile = profile_for("RGB ");
  const std::string results[] = {
      optimize_image(png_with_profile(image.icc_profile), "png").bytes,
      optimize_image(encode_jpeg(image, 100).value(), "jpeg").bytes,
      encode_lossless_webp(image, {}).value(),
  };
  for (const std::string& result : results) {
    EXPECT_LT(result.size(), 300'000);
    EXPECT_EQ(magick(result, "- icc:-"), image.icc_profile);
  }
}

}  // namespace
}  // namespace pelmora::gateway
