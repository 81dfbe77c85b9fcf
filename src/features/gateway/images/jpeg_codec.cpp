#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "core/base/scope_exit.h"
#include "features/gateway/images/codecs.h"

namespace pelmora::gateway {

namespace {

constexpr int kExifMarker = JPEG_APP0 + 1;
constexpr int kIccMarker = JPEG_APP0 + 2;
constexpr unsigned kWholeMarker = 0xffff;
constexpr std::string_view kExifPrefix{"Exif\0\0", 6};

/// Turns libjpeg's errors, and its warnings about damaged data, into a plain result.
class ErrorTrap : public jpeg_error_mgr {
 public:
  ErrorTrap() {
    jpeg_std_error(this);
    error_exit = leave;
    emit_message = [](j_common_ptr codec, int level) {
      if (level < 0) leave(codec);
    };
  }

  /// A failure leaves `calls` by longjmp, so they must not hold anything with a destructor.
  template <class Calls>
  bool attempt(const Calls& calls) {
    if (setjmp(exit_) != 0) return false;
    calls();
    return true;
  }

 private:
  [[noreturn]] static void leave(j_common_ptr codec) {
    std::longjmp(static_cast<ErrorTrap*>(codec->err)->exit_, 1);
  }

  std::jmp_buf exit_;
};

class JpegReader {
 public:
  explicit JpegReader(std::string_view file) {
    jpeg_.err = &trap_;
    opened_ = trap_.attempt([&] {
      jpeg_create_decompress(&jpeg_);
      jpeg_.mem->max_memory_to_use = kDecoderMemoryLimit;
      jpeg_mem_src(&jpeg_, reinterpret_cast<const JOCTET*>(file.data()), file.size());
      jpeg_save_markers(&jpeg_, kExifMarker, kWholeMarker);
      jpeg_save_markers(&jpeg_, kIccMarker, kWholeMarker);
      jpeg_read_header(&jpeg_, TRUE);
    });
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;
  ~JpegReader() { jpeg_destroy_decompress(&jpeg_); }

  std::optional<ImageHeader> header() const {
    if (!opened_) return std::nullopt;
    return ImageHeader{jpeg_.image_width, jpeg_.image_height};
  }

  std::optional<DecodedImage> decode() {
    if (!opened_) return std::nullopt;
    DecodedImage decoded{Image(jpeg_.image_width, jpeg_.image_height, /*alpha=*/false), exif()};
    decoded.image.icc_profile = icc_profile();
    const bool complete = trap_.attempt([&] {
      jpeg_.out_color_space = JCS_RGB;
      jpeg_start_decompress(&jpeg_);
      while (jpeg_.output_scanline < jpeg_.output_height) {
        JSAMPROW row = decoded.image.pixel(0, jpeg_.output_scanline);
        jpeg_read_scanlines(&jpeg_, &row, 1);
      }
    });
    if (!complete) return std::nullopt;
    return decoded;
  }

 private:
  std::string exif() const {
    for (const auto* marker = jpeg_.marker_list; marker; marker = marker->next) {
      const std::string_view data(reinterpret_cast<const char*>(marker->data), marker->data_length);
      if (marker->marker == kExifMarker && data.starts_with(kExifPrefix)) {
        return std::string(data.substr(kExifPrefix.size()));
      }
    }
    return {};
  }

  /// A damaged profile counts as none.
  std::string icc_profile() {
    JOCTET* profile = nullptr;
    unsigned size = 0;
    const ScopeExit release([&] { std::free(profile); });
    trap_.attempt([&] { jpeg_read_icc_profile(&jpeg_, &profile, &size); });
    return {profile, profile + size};
  }

  ErrorTrap trap_;
  jpeg_decompress_struct jpeg_{};
  bool opened_ = false;
};

/// Collects the encoder's output. libjpeg's own memory destination loses track of its buffer when
/// encoding fails.
class StringDestination : public jpeg_destination_mgr {
 public:
  StringDestination() {
    init_destination = [](j_compress_ptr jpeg) { of(jpeg).grow(); };
    empty_output_buffer = [](j_compress_ptr jpeg) -> boolean {
      of(jpeg).grow();
      return TRUE;
    };
    term_destination = [](j_compress_ptr) {};
  }

  std::string take() {
    bytes_.resize(bytes_.size() - free_in_buffer);
    return std::move(bytes_);
  }

 private:
  static StringDestination& of(j_compress_ptr jpeg) {
    return *static_cast<StringDestination*>(jpeg->dest);
  }

  void grow() {
    constexpr std::size_t kStep = 64 * 1024;
    bytes_.resize(bytes_.size() + kStep);
    next_output_byte = reinterpret_cast<JOCTET*>(bytes_.data() + bytes_.size() - kStep);
    free_in_buffer = kStep;
  }

  std::string bytes_;
};

void configure(jpeg_compress_struct& jpeg, const Image& image, int quality) {
  jpeg.image_width = static_cast<JDIMENSION>(image.width);
  jpeg.image_height = static_cast<JDIMENSION>(image.height);
  jpeg.input_components = static_cast<int>(image.channels());
  jpeg.in_color_space = image.has_alpha ? JCS_EXT_RGBX : JCS_RGB;
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, quality, /*force_baseline=*/TRUE);
  jpeg.optimize_coding = TRUE;
  // Halving the colour resolution blurs coloured text, which no thumbnail would reveal.
  jpeg.comp_info[0].h_samp_factor = 1;
  jpeg.comp_info[0].v_samp_factor = 1;
}

}  // namespace

std::optional<ImageHeader> read_jpeg_header(std::string_view file) {
  return JpegReader(file).header();
}

std::optional<DecodedImage> decode_jpeg(std::string_view file) {
  return JpegReader(file).decode();
}

std::optional<std::string> encode_jpeg(const Image& image, int quality) {
  ErrorTrap trap;
  StringDestination destination;
  jpeg_compress_struct jpeg{.err = &trap};
  const ScopeExit release([&] { jpeg_destroy_compress(&jpeg); });

  const bool complete = trap.attempt([&] {
    jpeg_create_compress(&jpeg);
    jpeg.dest = &destination;
    configure(jpeg, image, quality);
    jpeg_start_compress(&jpeg, TRUE);
    if (const std::string& profile = image.icc_profile; !profile.empty()) {
      jpeg_write_icc_profile(&jpeg, reinterpret_cast<const JOCTET*>(profile.data()),
                             static_cast<unsigned>(profile.size()));
    }
    while (jpeg.next_scanline < jpeg.image_height) {
      auto* row = const_cast<JSAMPROW>(image.pixel(0, jpeg.next_scanline));  // Only read.
      jpeg_write_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_compress(&jpeg);
  });
  if (!complete) return std::nullopt;
  return destination.take();
}

}  // namespace pelmora::gateway
