/*
 * Walks a tar stream in pieces of any length and queues, for each entry, whether its header named
 * a regular file. Input passes through three states: data to skip or collect, padding to skip, and
 * a header block being filled. Each full header sets the lengths for the next round, and a size
 * from a pax header replaces the one in the following entry's header. An all-zero block or a
 * header that cannot be followed stops the walk; answers queued before that stay available.
 */
#include "features/chatpack/tar_types.h"

#include <algorithm>
#include <charconv>

namespace pelmora::chatpack {
namespace {

constexpr std::size_t kBlock = 512;
/// Beyond what a package's pax headers need; a longer one is not followed.
constexpr std::uint64_t kMaxExtension = 1 << 20;

/// The size field: octal digits between spaces and NULs, or GNU's base-256 form.
std::optional<std::uint64_t> field_size(std::string_view field) {
  const auto first = static_cast<unsigned char>(field.front());
  if (first & 0x80) {
    if (first != 0x80) return std::nullopt;  // Negative, or more than 64 bits.
    std::uint64_t value = 0;
    for (const char c : field.substr(1)) {
      // If the top eight bits are in use, the shift below would push them out and give a wrong
      // size.
      if (value >> 56) return std::nullopt;
      value = value << 8 | static_cast<unsigned char>(c);
    }
    return value;
  }
  // The length is given because a view built from the bare literal would end at the NUL.
  const auto start = field.find_first_not_of(std::string_view(" \0", 2));
  if (start == std::string_view::npos) return 0;
  field.remove_prefix(start);
  field = field.substr(0, std::min(field.find_first_of(std::string_view(" \0", 2)), field.size()));
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, 8);
  // from_chars stops at the first character that is not octal, so the end must be checked as well.
  // "00000001750" gives 1000.
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

/// The last "size" of pax records ("<length> <key>=<value>\n"); none without one.
std::optional<std::uint64_t> pax_size(std::string_view records) {
  std::optional<std::uint64_t> size;
  while (!records.empty()) {
    std::uint64_t length = 0;
    const auto [end, error] =
        std::from_chars(records.data(), records.data() + records.size(), length);
    const auto digits = static_cast<std::size_t>(end - records.data());
    // The length counts its own digits, the space and the newline: "13 size=1000\n" has 13 bytes.
    // A length that leaves no room for a record would underflow the substr below, or at zero never
    // advance. Sizes found before a bad record are kept.
    if (error != std::errc() || length <= digits + 1 || length > records.size()) break;
    std::string_view record = records.substr(digits + 1, length - digits - 1);
    if (record.ends_with('\n')) record.remove_suffix(1);
    if (record.starts_with("size=")) {
      record.remove_prefix(5);
      std::uint64_t value = 0;
      const auto parsed = std::from_chars(record.data(), record.data() + record.size(), value);
      if (parsed.ec == std::errc() && parsed.ptr == record.data() + record.size()) size = value;
    }
    records.remove_prefix(length);
  }
  return size;
}

// The outer remainder turns 512 into 0 for a size that fills its last block: 513 needs 511 bytes,
// 1024 needs none.
std::uint64_t padding_of(std::uint64_t size) {
  return (kBlock - size % kBlock) % kBlock;
}

}  // namespace

void TarTypes::feed(std::string_view bytes) {
  while (!bytes.empty() && !ended_ && !lost_) {
    if (data_left_ > 0) {
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, bytes.size()));
      if (collecting_) extension_.append(bytes.substr(0, count));
      data_left_ -= count;
      bytes.remove_prefix(count);
      // The collected records must be read before the next header, whose size they may replace.
      if (data_left_ == 0 && collecting_) on_extension_data();
      continue;
    }
    if (padding_left_ > 0) {
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(padding_left_, bytes.size()));
      padding_left_ -= count;
      bytes.remove_prefix(count);
      continue;
    }
    // A header can be split between calls; `block_` keeps the part that has arrived.
    const std::size_t count = std::min(kBlock - block_.size(), bytes.size());
    block_.append(bytes.substr(0, count));
    bytes.remove_prefix(count);
    if (block_.size() == kBlock) {
      on_header();
      block_.clear();
    }
  }
}

void TarTypes::on_header() {
  if (std::ranges::all_of(block_, [](char c) { return c == '\0'; })) {
    ended_ = true;
    return;
  }
  const auto size = field_size(std::string_view(block_).substr(124, 12));
  if (!size) {
    lost_ = true;
    return;
  }
  std::uint64_t data = *size;
  const char type = block_[156];
  switch (type) {
    case 'x':  // Pax records for the entry after it.
      if (data > kMaxExtension) {
        lost_ = true;
        return;
      }
      collecting_ = true;
      extension_.clear();
      break;
    case 'L':  // GNU long names, for the entry after it.
    case 'K': break;
    case 'g':  // Global pax records and GNU volume labels: no entry of their own.
    // The flag stays set until the next entry takes it, or to the end of the stream if none
    // follows.
    case 'V': passed_over_ = true; break;
    default:
      entries_.push_back((type == '0' || type == '\0') && !passed_over_);
      passed_over_ = false;
      // The override is used up here and not by the GNU headers above, so it survives a long name
      // between the pax header and its entry.
      data = next_size_.value_or(data);
      next_size_.reset();
  }
  data_left_ = data;
  padding_left_ = padding_of(data);
  // Without data, feed never enters its data branch, so an empty extension has to be finished
  // here.
  if (data == 0 && collecting_) on_extension_data();
}

void TarTypes::on_extension_data() {
  collecting_ = false;
  if (const auto size = pax_size(extension_)) next_size_ = size;
  extension_.clear();
}

// Each call uses up one answer, so it must be called once per reported entry, in stream order.
std::optional<bool> TarTypes::next_is_plain_file() {
  if (entries_.empty()) return std::nullopt;
  const bool plain = entries_.front();
  entries_.pop_front();
  return plain;
}

}  // namespace pelmora::chatpack
