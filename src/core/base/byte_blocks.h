#pragma once

// Byte compares 32 or 64 at a time, for the few searches that every turn makes over all of its
// bytes, where a search of libc's, which stops and restarts at each byte that may begin a match,
// costs more than the rest of the work. Only where the processor has AVX2 or AVX-512: callers keep
// a portable search beside, and their tests hold the two to the same answers.

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#include <immintrin.h>

#define PELMORA_BYTE_BLOCKS 1
#define PELMORA_AVX2 __attribute__((target("avx2")))

namespace pelmora::byte_blocks {

inline constexpr std::size_t kSize = 32;

/// Whether the processor runs the functions below.
inline bool available() {
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  return has_avx2;
}

/// The 32 bytes from `at`, which must all lie in `text`.
PELMORA_AVX2 inline __m256i load(std::string_view text, std::size_t at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text.data() + at));
}

/// All ones in each byte that is `byte`.
PELMORA_AVX2 inline __m256i equals(__m256i block, char byte) {
  return _mm256_cmpeq_epi8(block, _mm256_set1_epi8(byte));
}

PELMORA_AVX2 inline __m256i both(__m256i a, __m256i b) {
  return _mm256_and_si256(a, b);
}
PELMORA_AVX2 inline __m256i either(__m256i a, __m256i b) {
  return _mm256_or_si256(a, b);
}
/// `a` without `b`.
PELMORA_AVX2 inline __m256i except(__m256i a, __m256i b) {
  return _mm256_andnot_si256(b, a);
}

/// All ones in each byte from `low` to `high`.
PELMORA_AVX2 inline __m256i within(__m256i block, char low, char high) {
  const __m256i clamped =
      _mm256_min_epu8(_mm256_max_epu8(block, _mm256_set1_epi8(low)), _mm256_set1_epi8(high));
  return _mm256_cmpeq_epi8(clamped, block);
}

/// All ones in each byte that is a hexadecimal digit of either case.
PELMORA_AVX2 inline __m256i hex_digits(__m256i block) {
  const __m256i lower = _mm256_or_si256(block, _mm256_set1_epi8(0x20));
  return either(within(block, '0', '9'), within(lower, 'a', 'f'));
}

/// One bit for each byte, the first byte's lowest.
PELMORA_AVX2 inline std::uint32_t bits(__m256i mask) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(mask));
}

/// Where the first `a` or `b` stands from `at` on, if it is in the whole blocks that follow;
/// else where those blocks end, from which a caller searches the rest. For the short searches
/// of every event, where a call of libc's costs more than the search.
PELMORA_AVX2 inline std::size_t find_either(std::string_view text, std::size_t at, char a, char b) {
  for (; at + kSize <= text.size(); at += kSize) {
    const __m256i block = load(text, at);
    if (const std::uint32_t found = bits(either(equals(block, a), equals(block, b)))) {
      return at + static_cast<std::size_t>(__builtin_ctz(found));
    }
  }
  return at;
}

}  // namespace pelmora::byte_blocks

#define PELMORA_AVX512 __attribute__((target("avx512f,avx512bw")))

/// The same compares 64 at a time, where the processor has AVX-512 (BW), with one bit of a mask
/// register for each byte in place of a byte of ones.
namespace pelmora::byte_blocks::wide {

inline constexpr std::size_t kSize = 64;

inline bool available() {
  static const bool has_avx512 =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return has_avx512;
}

/// The 64 bytes from `at`, which must all lie in `text`.
PELMORA_AVX512 inline __m512i load(std::string_view text, std::size_t at) {
  return _mm512_loadu_si512(text.data() + at);
}

/// One bit for each byte that is `byte`, the first byte's lowest.
PELMORA_AVX512 inline std::uint64_t equals(__m512i block, char byte) {
  return _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8(byte));
}

/// One bit for each byte that is a hexadecimal digit of either case.
PELMORA_AVX512 inline std::uint64_t hex_digits(__m512i block) {
  const __m512i digit = _mm512_sub_epi8(block, _mm512_set1_epi8('0'));
  const __m512i letter =
      _mm512_sub_epi8(_mm512_or_si512(block, _mm512_set1_epi8(0x20)), _mm512_set1_epi8('a'));
  return _mm512_cmple_epu8_mask(digit, _mm512_set1_epi8(9)) |
         _mm512_cmple_epu8_mask(letter, _mm512_set1_epi8(5));
}

}  // namespace pelmora::byte_blocks::wide
#endif
