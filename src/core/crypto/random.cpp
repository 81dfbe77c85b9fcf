/*
 * Draws random bytes and numbers from libsodium, after making sure that the library is
 * initialised.
 */
#include "core/crypto/random.h"

#include <stdexcept>

#include <sodium.h>

#include "core/base/encoding.h"

namespace pelmora::crypto {
namespace {

void require_sodium() {
  // Runs once, even with several threads. sodium_init gives 1 if the library was ready already,
  // and a failure is remembered, so later calls throw too.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

std::string random_bytes(std::size_t count) {
  require_sodium();
  std::string bytes(count, '\0');
  randombytes_buf(bytes.data(), count);
  return bytes;
}

std::string random_hex(std::size_t byte_count) {
  return encode_hex(random_bytes(byte_count));
}

std::uint32_t random_below(std::uint32_t bound) {
  require_sodium();
  return randombytes_uniform(bound);
}

}  // namespace pelmora::crypto
