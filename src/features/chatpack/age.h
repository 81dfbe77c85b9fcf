#pragma once

// The age encryption format, version 1, with one scrypt passphrase recipient, unarmored, as
// streams: a header, a 16-byte nonce, then 64 KiB chunks of ChaCha20-Poly1305 of which the last
// is marked. Built on libsodium and OpenSSL.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "features/chatpack/package_error.h"

namespace pelmora::chatpack {

/// How hard scrypt works, as log2 N.
struct ScryptCost {
  /// What a new package is sealed with.
  int seal_log_n = 18;
  /// The most that opening accepts: more fails like a wrong password.
  int max_log_n = 22;
};

/// One derivation at log2 N = 10 is timed, then doubled while it stays under a second; opening
/// accepts 4 more. Takes about a second: measure once and keep the result.
ScryptCost measure_scrypt_cost();

using ByteSink = std::function<Result<>(std::string_view bytes)>;
/// Fills the buffer's beginning and returns the count; 0 at the end.
using ByteSource = std::function<Result<std::size_t>(std::span<char> buffer)>;

/// Seals what is written to it. Not thread-safe.
class AgeWriter {
 public:
  /// Writes the header and the nonce.
  static Result<AgeWriter> begin(std::string_view passphrase, int log_n, ByteSink sink);

  AgeWriter(AgeWriter&&) noexcept;
  AgeWriter& operator=(AgeWriter&&) noexcept;
  ~AgeWriter();

  Result<> write(std::string_view bytes);
  /// Seals the last chunk. Nothing may be written afterwards.
  Result<> finish();

 private:
  struct State;
  explicit AgeWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Opens what a reader of it reads. Not thread-safe.
class AgeReader {
 public:
  /// Reads the header and the nonce and unlocks them with `passphrase`. A header that is no
  /// unarmored age v1 sealed with a passphrase alone fails as "invalid encrypted chat transfer";
  /// one that the passphrase does not unlock as "chat transfer password is incorrect or the file
  /// is damaged"; both with the cause.
  static PackageResult<AgeReader> open(ByteSource source, std::string_view passphrase,
                                       int max_log_n);

  AgeReader(AgeReader&&) noexcept;
  AgeReader& operator=(AgeReader&&) noexcept;
  ~AgeReader();

  /// The next plaintext bytes; 0 only after the last chunk was verified. A truncated or damaged
  /// stream fails.
  Result<std::size_t> read(std::span<char> buffer);

 private:
  struct State;
  explicit AgeReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pelmora::chatpack
