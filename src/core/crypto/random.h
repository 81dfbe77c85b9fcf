#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Randomness from the operating system, fit for keys and tokens. Thread-safe.

namespace pelmora::crypto {

std::string random_bytes(std::size_t count);

/// `byte_count` random bytes as twice as many lower-case hexadecimal digits.
std::string random_hex(std::size_t byte_count);

/// Uniform in [0, bound); 0 when `bound` is 0.
std::uint32_t random_below(std::uint32_t bound);

}  // namespace pelmora::crypto
