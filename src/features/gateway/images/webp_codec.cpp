/*
 * Decodes WebP files into images and encodes images as lossless WebP through libwebp. Decoding
 * reads the header first, to size the samples that the library then fills in place. Encoding
 * imports the pixels into a picture and compresses them into a memory writer; when the image has a
 * colour profile, with_profile wraps that output in a container that carries it. A step that fails
 * gives nothing, and scope guards release the library's buffers on the way out.
 */
#include <memory>

#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "core/base/scope_exit.h"
#include "features/gateway/images/codecs.h"

namespace pelmora::gateway {

namespace {

/// From 0 to 9. A model turn waits for the result, and higher levels take much longer for little.
constexpr int kLosslessEffort = 2;

WebPData view(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

std::optional<std::string> with_profile(const WebPData& file, std::string_view profile) {
  // Without copying, the mux only points at the file and the profile, so both must stay alive
  // until it is assembled.
  const std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(
      WebPMuxCreate(&file, /*copy_data=*/0), WebPMuxDelete);
  const WebPData chunk = view(profile);
  // Starts empty, so that the guard can clear it even if assembly never runs.
  WebPData assembled{};
  const ScopeExit release([&] { WebPDataClear(&assembled); });
  if (!mux || WebPMuxSetChunk(mux.get(), "ICCP", &chunk, /*copy_data=*/0) != WEBP_MUX_OK ||
      WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
    return std::nullopt;
  }
  // The bytes are copied into the string before the guard frees them.
  return std::string(assembled.bytes, assembled.bytes + assembled.size);
}

}  // namespace

std::optional<ImageHeader> read_webp_header(std::string_view file) {
  WebPBitstreamFeatures features;
  // An animated file passes this check too, but the plain decoding functions refuse it, so
  // decode_webp gives nothing for it.
  if (WebPGetFeatures(view(file).bytes, file.size(), &features) != VP8_STATUS_OK) {
    return std::nullopt;
  }
  return ImageHeader{static_cast<std::uint32_t>(features.width),
                     static_cast<std::uint32_t>(features.height), features.has_alpha != 0};
}

std::optional<DecodedImage> decode_webp(std::string_view file) {
  const auto header = read_webp_header(file);
  if (!header) return std::nullopt;
  Image image(header->width, header->height, header->has_alpha);
  const auto decode_into = image.has_alpha ? WebPDecodeRGBAInto : WebPDecodeRGBInto;
  if (!decode_into(view(file).bytes, file.size(), image.samples.data(), image.samples.size(),
                   static_cast<int>(image.row_size()))) {
    return std::nullopt;
  }
  return DecodedImage{std::move(image)};
}

std::optional<std::string> encode_lossless_webp(const Image& image, std::stop_token stop) {
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, kLosslessEffort) ||
      !WebPPictureInit(&picture)) {
    return std::nullopt;
  }
  config.exact = 1;  // Keep the colours under transparent pixels too.

  WebPMemoryWriter output;
  WebPMemoryWriterInit(&output);
  // Set up only after both structures are initialised, because freeing them reads their pointers.
  const ScopeExit release([&] {
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&output);
  });
  // Must be set before the import: otherwise the pixels would be converted to YUV, which loses
  // colour detail.
  picture.use_argb = 1;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &output;
  picture.user_data = &stop;
  // Returning 0 aborts the encoding, so a requested stop makes WebPEncode fail and the function
  // give nothing. The hook reads the token through user_data, which points at this call's own
  // parameter.
  picture.progress_hook = [](int, const WebPPicture* encoding) -> int {
    return !static_cast<const std::stop_token*>(encoding->user_data)->stop_requested();
  };

  const auto import_pixels = image.has_alpha ? WebPPictureImportRGBA : WebPPictureImportRGB;
  if (!import_pixels(&picture, image.samples.data(), static_cast<int>(image.row_size())) ||
      !WebPEncode(&config, &picture)) {
    return std::nullopt;
  }
  if (image.icc_profile.empty()) return std::string(output.mem, output.mem + output.size);
  return with_profile({output.mem, output.size}, image.icc_profile);
}

}  // namespace pelmora::gateway
