#pragma once
// The type of each entry of a tar stream, read from its own header as the stream goes by.
//
// The archive library takes a contiguous file and types it does not know for regular files, and
// passes over global pax and volume headers without reporting them. A package holds nothing but
// regular files, so the unpacking asks this walker what each entry's header really said.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora::chatpack {

class TarTypes {
 public:
  /// The next bytes of the stream, in order.
  void feed(std::string_view bytes);

  /// Whether the next entry that the library reports is a regular file ('0' or a zero byte) with
  /// no header before it that the library passes over; none when this walker could not follow
  /// the stream that far.
  std::optional<bool> next_is_plain_file();

  /// A header that the library passes over came after the last entry.
  bool passed_over_at_end() const { return passed_over_; }

 private:
  void on_header();
  void on_extension_data();

  std::string block_;
  /// Data of the current header still to go by, and the padding after it.
  std::uint64_t data_left_ = 0;
  std::uint64_t padding_left_ = 0;
  /// The current header's data is a pax extended header, collected here.
  bool collecting_ = false;
  std::string extension_;
  /// The size that a pax extended header gave the entry after it.
  std::optional<std::uint64_t> next_size_;
  bool passed_over_ = false;
  bool ended_ = false;
  bool lost_ = false;
  std::deque<bool> entries_;
};

}  // namespace pelmora::chatpack
