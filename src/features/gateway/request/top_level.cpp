#include "features/gateway/request/top_level.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include <simdjson.h>

#include "core/base/byte_blocks.h"

namespace pelmora::gateway {
namespace {

// The pass reads 64 bytes at a time. For each block it takes a mask of its quotes, backslashes,
// brackets and control characters, works out which bytes lie inside strings, and counts the
// brackets outside them. A block that lies wholly below the top level (in a Codex turn, nearly all
// blocks of its conversation) costs only that; the few blocks that hold the top level are walked
// byte by byte, skipping over strings and nested values by their masks.

constexpr std::size_t kBlock = 64;
constexpr std::uint64_t kEvenBits = 0x5555'5555'5555'5555;

/// One bit for each byte of a block, the first byte's lowest.
struct BlockBytes {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  /// "{" and "[".
  std::uint64_t open = 0;
  /// "}" and "]".
  std::uint64_t close = 0;
  /// Below the space, which a string may not hold unescaped, or beyond ASCII, which must be
  /// valid UTF-8. Rare in what a tool sends, and so told apart only where there are any.
  std::uint64_t unusual = 0;
};

/// Each bit set where an odd number of bits is set at and below it.
constexpr std::uint64_t prefix_xor_portably(std::uint64_t bits) {
  for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
  return bits;
}

struct PortableCompares {
  static BlockBytes classify(const char* block) {
    BlockBytes bytes;
    for (std::size_t i = 0; i < kBlock; ++i) {
      const auto byte = static_cast<unsigned char>(block[i]);
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (byte == '"') bytes.quote |= bit;
      if (byte == '\\') bytes.backslash |= bit;
      if (byte == '{' || byte == '[') bytes.open |= bit;
      if (byte == '}' || byte == ']') bytes.close |= bit;
      if (byte < 0x20 || byte >= 0x80) bytes.unusual |= bit;
    }
    return bytes;
  }
  /// The bytes below the space.
  static std::uint64_t controls(const char* block) {
    std::uint64_t found = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      if (static_cast<unsigned char>(block[i]) < 0x20) found |= std::uint64_t{1} << i;
    }
    return found;
  }
  static std::uint64_t prefix_xor(std::uint64_t bits) { return prefix_xor_portably(bits); }
};

#ifdef PELMORA_BYTE_BLOCKS
// A carry-less multiplication by all ones gives the prefix in one instruction; every processor
// with AVX2 has it.
#define PELMORA_TOP_LEVEL_AVX2 __attribute__((target("avx2,pclmul")))

/// The bits of the bytes of two halves of a block.
PELMORA_AVX2 inline std::uint64_t bits_of_halves(__m256i low, __m256i high) {
  return std::uint64_t{byte_blocks::bits(low)} | std::uint64_t{byte_blocks::bits(high)} << 32;
}

struct Avx2Compares {
  PELMORA_TOP_LEVEL_AVX2 static BlockBytes classify(const char* block) {
    using byte_blocks::equals;
    const std::string_view bytes(block, kBlock);
    const __m256i low = byte_blocks::load(bytes, 0);
    const __m256i high = byte_blocks::load(bytes, 32);
    // "[" and "]" differ from "{" and "}" in one bit, which "{" and "}" have.
    const __m256i case_bit = _mm256_set1_epi8(0x20);
    const __m256i low_folded = _mm256_or_si256(low, case_bit);
    const __m256i high_folded = _mm256_or_si256(high, case_bit);
    return {.quote = bits_of_halves(equals(low, '"'), equals(high, '"')),
            .backslash = bits_of_halves(equals(low, '\\'), equals(high, '\\')),
            .open = bits_of_halves(equals(low_folded, '{'), equals(high_folded, '{')),
            .close = bits_of_halves(equals(low_folded, '}'), equals(high_folded, '}')),
            // Compared as signed, the bytes beyond ASCII are below the space too.
            .unusual = bits_of_halves(_mm256_cmpgt_epi8(case_bit, low),
                                      _mm256_cmpgt_epi8(case_bit, high))};
  }
  PELMORA_TOP_LEVEL_AVX2 static std::uint64_t controls(const char* block) {
    const std::string_view bytes(block, kBlock);
    const __m256i low = byte_blocks::load(bytes, 0);
    const __m256i high = byte_blocks::load(bytes, 32);
    const __m256i last_control = _mm256_set1_epi8(0x1f);
    return bits_of_halves(_mm256_cmpeq_epi8(_mm256_min_epu8(low, last_control), low),
                          _mm256_cmpeq_epi8(_mm256_min_epu8(high, last_control), high));
  }
  PELMORA_TOP_LEVEL_AVX2 static std::uint64_t prefix_xor(std::uint64_t bits) {
    const __m128i product =
        _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<long long>(bits)), _mm_set1_epi8(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
  }
};
#endif

/// The bytes that a backslash escapes: the one after each run of an odd number of them. `carry`
/// is 1 where the block's first byte is escaped by the last of the block before, and becomes the
/// same for the next block. Backslashes count outside strings too, as they do for simdjson.
inline std::uint64_t escaped_bytes(std::uint64_t backslash, std::uint64_t& carry) {
  const std::uint64_t escaped_first = carry;
  carry = 0;
  if (backslash == 0) return escaped_first;
  // An escaped backslash escapes nothing: a run begins after it.
  backslash &= ~escaped_first;
  const std::uint64_t starts = backslash & ~(backslash << 1);
  // Adding a run's first bit carries through the run into the byte after it. That byte is
  // escaped where the run is of odd length: where it and the run's first byte lie at positions
  // of different parity. So runs that begin at even positions and at odd ones are added apart.
  const std::uint64_t after_even_starts = (backslash + (starts & kEvenBits)) & ~backslash;
  std::uint64_t after_odd_starts = 0;
  // A run of odd length that reaches the block's last byte escapes the next block's first.
  carry = __builtin_add_overflow(backslash, starts & ~kEvenBits, &after_odd_starts) ? 1 : 0;
  after_odd_starts &= ~backslash;
  return escaped_first | (after_even_starts & ~kEvenBits) | (after_odd_starts & kEvenBits);
}

/// The quotes that no backslash escapes, with `carry` as above.
inline std::uint64_t unescaped_quotes(std::uint64_t quote, std::uint64_t backslash,
                                      std::uint64_t& carry) {
  // Only a quote right after a backslash can be escaped, and only a backslash at the block's end
  // can escape the next block's first byte: where neither is found, the runs need no counting.
  if ((quote & ((backslash << 1) | carry)) == 0 && (backslash >> 63) == 0) {
    carry = 0;
    return quote;
  }
  return quote & ~escaped_bytes(backslash, carry);
}

/// White space as JSON has it, and as simdjson tells a token's end.
constexpr bool is_space(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r';
}

/// The bytes of numbers, true, false and null: a value of other bytes is left to simdjson.
constexpr bool is_word_byte(char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
         (byte >= 'A' && byte <= 'Z') || byte == '-' || byte == '+' || byte == '.';
}

/// Where the walk of the top level stands.
enum class Place : std::uint8_t {
  BeforeObject,
  KeyOrEnd,
  Key,
  InKey,
  Colon,
  Value,
  InString,
  InWord,
  /// Within a nested value, whose depth `Pass::depth_` counts.
  Nested,
  AfterValue,
  AfterObject,
};

class Pass {
 public:
  Pass(std::string_view body, std::span<const std::string_view> keys,
       std::vector<MemberSpan>& members)
      : body_(body), keys_(keys), members_(members) {}

  /// What the pass carries from one block to the next, apart from the walk's own place.
  struct Carries {
    /// 1 where the next block's first byte is escaped.
    std::uint64_t escape = 0;
    /// All ones where the next block begins inside a string.
    std::uint64_t string = 0;
    /// Whether any byte was beyond ASCII or below the space.
    std::uint64_t unusual = 0;
  };

  /// Takes the block of `bytes` at `at`; false where the body is out of the ordinary. Always
  /// inlined, so that the vector passes below compile it with their instructions, and keep
  /// `carries` in registers.
  template <class Compares>
  [[gnu::always_inline]] bool take(const char* bytes, std::size_t at, Carries& carries) {
    const BlockBytes block = Compares::classify(bytes);
    const std::uint64_t quote = unescaped_quotes(block.quote, block.backslash, carries.escape);
    // Each string's bytes from its opening quote up to its closing one, which is left out.
    const std::uint64_t in_string = Compares::prefix_xor(quote) ^ carries.string;
    carries.string = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
    carries.unusual |= block.unusual;
    if ((block.unusual & in_string) != 0 && (Compares::controls(bytes) & in_string) != 0) {
      return false;
    }
    const std::uint64_t open = block.open & ~in_string;
    const std::uint64_t close = block.close & ~in_string;
    const auto closes = static_cast<std::int64_t>(std::popcount(close));
    // Within a nested value the depth cannot come back to the top in this block.
    if (depth_ >= 2 && closes <= depth_ - 2) {
      depth_ += static_cast<std::int64_t>(std::popcount(open)) - closes;
      return true;
    }
    // Nor can anything happen within a string of the top level that goes on past the block.
    if (quote == 0 && (place_ == Place::InKey || place_ == Place::InString)) return true;
    return walk(bytes, at, quote, open, close);
  }

  /// After the last block.
  bool finish(const Carries& carries) const {
    if (place_ != Place::AfterObject || carries.string != 0) return false;
    return carries.unusual == 0 || simdjson::validate_utf8(body_.data(), body_.size());
  }

 private:
  bool walk(const char* bytes, std::size_t at, std::uint64_t quote, std::uint64_t open,
            std::uint64_t close);
  bool step(char byte, std::size_t offset);
  void end_value(std::size_t end);
  bool is_wanted(std::string_view key) const;

  std::string_view body_;
  std::span<const std::string_view> keys_;
  std::vector<MemberSpan>& members_;
  /// 1 within the object, more within the values nested in it.
  std::int64_t depth_ = 0;
  Place place_ = Place::BeforeObject;
  std::size_t member_begin_ = 0;
  bool member_is_wanted_ = false;
};

/// Walks a block that holds some of the top level.
[[gnu::noinline]] bool Pass::walk(const char* bytes, std::size_t at, std::uint64_t quote,
                                  std::uint64_t open, std::uint64_t close) {
  std::size_t i = 0;
  while (i < kBlock) {
    const std::uint64_t ahead = ~std::uint64_t{0} << i;
    if (place_ == Place::Nested) {
      std::uint64_t brackets = (open | close) & ahead;
      for (; brackets != 0; brackets &= brackets - 1) {
        const auto bracket = static_cast<std::size_t>(std::countr_zero(brackets));
        if (((open >> bracket) & 1) != 0) {
          ++depth_;
        } else if (--depth_ == 1) {
          i = bracket + 1;
          end_value(at + i);
          place_ = Place::AfterValue;
          break;
        }
      }
      if (brackets == 0) return true;
      continue;
    }
    if (place_ == Place::InKey || place_ == Place::InString) {
      const std::uint64_t closing = quote & ahead;
      if (closing == 0) return true;
      i = static_cast<std::size_t>(std::countr_zero(closing)) + 1;
      if (place_ == Place::InKey) {
        const std::size_t key_begin = member_begin_ + 1;
        member_is_wanted_ = is_wanted(body_.substr(key_begin, at + i - 1 - key_begin));
        place_ = Place::Colon;
      } else {
        end_value(at + i);
        place_ = Place::AfterValue;
      }
      continue;
    }
    if (!step(bytes[i], at + i)) return false;
    ++i;
  }
  return true;
}

/// Takes one byte of the top level outside its strings.
bool Pass::step(char byte, std::size_t offset) {
  if (place_ == Place::InWord) {
    if (is_word_byte(byte)) return true;
    end_value(offset);
    place_ = Place::AfterValue;
  }
  if (is_space(byte)) return true;
  switch (place_) {
    case Place::BeforeObject:
      if (byte != '{') return false;
      depth_ = 1;
      place_ = Place::KeyOrEnd;
      return true;
    case Place::KeyOrEnd:
      if (byte == '}') {
        depth_ = 0;
        place_ = Place::AfterObject;
        return true;
      }
      [[fallthrough]];
    case Place::Key:
      if (byte != '"') return false;
      member_begin_ = offset;
      place_ = Place::InKey;
      return true;
    case Place::Colon:
      if (byte != ':') return false;
      place_ = Place::Value;
      return true;
    case Place::Value:
      if (byte == '"') {
        place_ = Place::InString;
      } else if (byte == '{' || byte == '[') {
        depth_ = 2;
        place_ = Place::Nested;
      } else if (is_word_byte(byte)) {
        place_ = Place::InWord;
      } else {
        return false;
      }
      return true;
    case Place::AfterValue:
      if (byte == ',') {
        place_ = Place::Key;
        return true;
      }
      if (byte == '}') {
        depth_ = 0;
        place_ = Place::AfterObject;
        return true;
      }
      return false;
    default:
      // Nothing but white space may follow the object.
      return false;
  }
}

void Pass::end_value(std::size_t end) {
  if (member_is_wanted_) members_.push_back({member_begin_, end});
}

bool Pass::is_wanted(std::string_view key) const {
  return key.contains('\\') || std::ranges::find(keys_, key) != keys_.end();
}

template <class Compares>
[[gnu::always_inline]] inline bool find_members(std::string_view body,
                                                std::span<const std::string_view> keys,
                                                std::vector<MemberSpan>& members) {
  members.clear();
  Pass pass(body, keys, members);
  Pass::Carries carries;
  std::size_t at = 0;
  for (; at + kBlock <= body.size(); at += kBlock) {
    if (!pass.take<Compares>(body.data() + at, at, carries)) return false;
  }
  // The last bytes, with white space after them, which changes nothing.
  if (at < body.size()) {
    char last[kBlock];
    std::memset(last, ' ', kBlock);
    std::memcpy(last, body.data() + at, body.size() - at);
    if (!pass.take<Compares>(last, at, carries)) return false;
  }
  return pass.finish(carries);
}

#ifdef PELMORA_BYTE_BLOCKS
PELMORA_TOP_LEVEL_AVX2 bool find_members_avx2(std::string_view body,
                                              std::span<const std::string_view> keys,
                                              std::vector<MemberSpan>& members) {
  return find_members<Avx2Compares>(body, keys, members);
}

#endif

}  // namespace

bool runs(ByteCompares compares) {
#ifdef PELMORA_BYTE_BLOCKS
  static const bool has_pclmul = __builtin_cpu_supports("pclmul");
  switch (compares) {
    case ByteCompares::Portable: return true;
    case ByteCompares::Avx2: return has_pclmul && byte_blocks::available();
  }
  return false;
#else
  return compares == ByteCompares::Portable;
#endif
}

ByteCompares best_byte_compares() {
  static const ByteCompares best =
      runs(ByteCompares::Avx2) ? ByteCompares::Avx2 : ByteCompares::Portable;
  return best;
}

bool find_top_level_members(std::string_view body, std::span<const std::string_view> keys,
                            ByteCompares compares, std::vector<MemberSpan>& members) {
#ifdef PELMORA_BYTE_BLOCKS
  if (compares == ByteCompares::Avx2 && runs(compares)) {
    return find_members_avx2(body, keys, members);
  }
#endif
  return find_members<PortableCompares>(body, keys, members);
}

}  // namespace pelmora::gateway
