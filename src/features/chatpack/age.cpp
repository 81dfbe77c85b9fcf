/*
 * Encrypts and decrypts a byte stream in the age v1 format under a passphrase, one 64 KiB chunk at
 * a time. AgeWriter::begin() wraps a random file key with a key that scrypt derives from the
 * passphrase, and sends header and nonce to the sink; write() and finish() then seal the chunks.
 * AgeReader::open() parses the header, unwraps the file key and checks the MAC before read() opens
 * chunks on demand. HKDF derives the MAC key and the payload key from the file key. Both sides
 * count chunks from zero into the nonce, so chunks must be handled in order.
 */
#include "features/chatpack/age.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <semaphore>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sodium.h>

#include "core/base/text.h"

namespace pelmora::chatpack {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::string_view kVersionLine = "age-encryption.org/v1";
// Put before the salt in scrypt's input; writer and reader must use the same label or they derive
// different keys.
constexpr std::string_view kScryptLabel = "age-encryption.org/v1/scrypt";
constexpr std::size_t kFileKeySize = 16;
constexpr std::size_t kNonceSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kTagSize = crypto_aead_chacha20poly1305_IETF_ABYTES;
constexpr std::size_t kChunk = 64 * 1024;
// 65536 bytes of text and a 16-byte tag make 65552. Only the last chunk may be shorter.
constexpr std::size_t kSealedChunk = kChunk + kTagSize;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kMaxHeader = 64 * 1024;
// The cost is used as a shift of a 64-bit one, and 63 is the largest shift that type allows.
constexpr int kMaxLogN = 63;

/// Key material, wiped when it goes.
struct Secret {
  Bytes bytes;
  explicit Secret(std::size_t size = 0) : bytes(size) {}
  Secret(const Secret&) = delete;
  // A moved-from vector is empty, so the source has nothing to wipe and the bytes live on only in
  // the new owner.
  Secret(Secret&& other) noexcept = default;
  Secret& operator=(Secret&&) noexcept = default;
  ~Secret() {
    if (!bytes.empty()) sodium_memzero(bytes.data(), bytes.size());
  }
  unsigned char* data() { return bytes.data(); }
  const unsigned char* data() const { return bytes.data(); }
};

std::string to_base64(const unsigned char* bytes, std::size_t size) {
  constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::string text(sodium_base64_ENCODED_LEN(size, kVariant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, kVariant);
  // The encoded length counts a terminating NUL, which must not end up in the header text.
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::optional<Bytes> from_base64(std::string_view text) {
  // Room for the longest result: 43 characters give 33 bytes, of which 32 are used. The extra byte
  // also keeps the buffer from being empty for empty text.
  Bytes bytes(text.size() * 3 / 4 + 1);
  std::size_t size = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a bad character without failing, so the whole text is
  // valid only if `end` reached its end.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, &end,
                        sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

// Derives a 32-byte key from `key`. `info` keeps the uses apart: "header" gives the MAC key and
// "payload" the chunk key, so one file key yields two unrelated keys.
Result<Secret> hkdf(const Secret& key, const unsigned char* salt, std::size_t salt_size,
                    std::string_view info) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf) return fail("HKDF is not available");
  EVP_KDF_CTX* context = EVP_KDF_CTX_new(kdf);
  // The context holds its own reference to the algorithm, so this one can go before the null check
  // and no path leaks it.
  EVP_KDF_free(kdf);
  if (!context) return fail("HKDF is not available");
  // No salt is the same as an empty one: HMAC pads its key with zeros either way.
  char digest[] = "SHA256";
  std::vector<OSSL_PARAM> params = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(key.data()),
                                        key.bytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                        info.size())};
  if (salt_size > 0) {
    params.push_back(OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt), salt_size));
  }
  // The end marker must come last, as OpenSSL reads the array up to it and is given no length.
  params.push_back(OSSL_PARAM_construct_end());
  Secret out(kKeySize);
  const int done = EVP_KDF_derive(context, out.data(), out.bytes.size(), params.data());
  EVP_KDF_CTX_free(context);
  if (done != 1) return fail("HKDF failed");
  return out;
}

// `header` must run from the version line through "---", without the space after it; one byte more
// or less gives another MAC.
Result<std::array<unsigned char, 32>> header_mac(const Secret& file_key, std::string_view header) {
  const Secret key = TRY(hkdf(file_key, nullptr, 0, "header"));
  std::array<unsigned char, 32> mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, key.data(), key.bytes.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(header.data()),
                                header.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  return mac;
}

// Runs scrypt with N = 2^log_n, r = 8 and p = 1. `log_n` must lie within 0 to 63 for the shift to
// be defined, which the callers have to see to.
Result<Secret> scrypt_key(std::string_view passphrase, const Bytes& salt, int log_n) {
  Bytes labelled(kScryptLabel.begin(), kScryptLabel.end());
  labelled.insert(labelled.end(), salt.begin(), salt.end());
  Secret key(kKeySize);
  if (crypto_pwhash_scryptsalsa208sha256_ll(
          reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size(),
          labelled.data(), labelled.size(), std::uint64_t{1} << log_n, 8, 1, key.data(),
          key.bytes.size()) != 0) {
    return fail("scrypt failed, perhaps for lack of memory");
  }
  return key;
}

// Bytes 0 to 10 hold the counter, big-endian, and byte 11 the last-chunk flag. Counter 258 on the
// last chunk sets byte 9 to 1, byte 10 to 2 and byte 11 to 1. The flag makes a chunk sealed as a
// middle one fail to open as the last, which is how a file cut between chunks is noticed.
std::array<unsigned char, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> chunk_nonce(
    std::uint64_t counter, bool last) {
  std::array<unsigned char, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> nonce{};
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<unsigned char>(counter >> (8 * i));
  nonce[11] = last ? 1 : 0;
  return nonce;
}

bool initialise_sodium() {
  // A repeated start returns 1, not 0, so only a negative result is a failure and every entry
  // point may call this.
  return sodium_init() >= 0;
}

}  // namespace

// Times one derivation at 2^10 and extrapolates, since doubling N doubles the time. If 2^10 takes
// 2 ms, the loop goes on to 512 ms at 2^18 and stops, as 1024 ms would pass one second; the result
// is {18, 22}. The second value allows sixteen times the work. On failure the cost is a
// default-constructed one.
ScryptCost measure_scrypt_cost() {
  if (!initialise_sodium()) return {};
  const Bytes salt(kSaltSize, 0);
  const auto started = std::chrono::steady_clock::now();
  if (!scrypt_key("measure", salt, 10)) return {};
  const auto taken = std::chrono::steady_clock::now() - started;
  // A zero time would stay zero however often it is doubled and drive the loop up to the cap.
  if (taken <= std::chrono::steady_clock::duration::zero()) return {};
  int log_n = 10;
  for (auto time = taken; log_n < kMaxLogN && time * 2 < std::chrono::seconds(1); time *= 2)
    ++log_n;
  return {log_n, std::min(log_n + 4, kMaxLogN)};
}

struct AgeWriter::State {
  ByteSink sink;
  Secret payload_key;
  std::string plain;
  // Number of chunks sealed so far. It must never repeat under one payload key, as that would
  // reuse a nonce.
  std::uint64_t counter = 0;
  bool finished = false;

  // Encrypts whatever `plain` holds as one chunk and empties it. The sink gets a view of a local
  // buffer, so it must use or copy the bytes before it returns.
  Result<> seal(bool last) {
    Bytes sealed(plain.size() + kTagSize);
    unsigned long long size = 0;
    const auto nonce = chunk_nonce(counter++, last);
    crypto_aead_chacha20poly1305_ietf_encrypt(
        sealed.data(), &size, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
        nullptr, 0, nullptr, nonce.data(), payload_key.data());
    plain.clear();
    return sink({reinterpret_cast<const char*>(sealed.data()), static_cast<std::size_t>(size)});
  }
};

AgeWriter::AgeWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
AgeWriter::AgeWriter(AgeWriter&&) noexcept = default;
AgeWriter& AgeWriter::operator=(AgeWriter&&) noexcept = default;
// Defaulted here because destroying the unique_ptr needs the complete State. Dropping a writer
// seals nothing: without finish() the output has no chunk marked as last, and the reader refuses
// it.
AgeWriter::~AgeWriter() = default;

// Everything up to the payload nonce reaches the sink before this returns, so a failing sink
// already shows here.
Result<AgeWriter> AgeWriter::begin(std::string_view passphrase, int log_n, ByteSink sink) {
  if (!initialise_sodium()) return fail("libsodium could not start");
  Secret file_key(kFileKeySize);
  randombytes_buf(file_key.data(), file_key.bytes.size());
  Bytes salt(kSaltSize);
  randombytes_buf(salt.data(), salt.size());
  const Secret wrapping = TRY(scrypt_key(passphrase, salt, log_n));
  // A fixed nonce works because the wrapping key comes from a fresh random salt and encrypts just
  // this one message.
  std::array<unsigned char, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> zero_nonce{};
  Bytes body(kFileKeySize + kTagSize);
  unsigned long long body_size = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(body.data(), &body_size, file_key.data(), kFileKeySize,
                                            nullptr, 0, nullptr, zero_nonce.data(),
                                            wrapping.data());
  // The 32-byte body encodes to 43 characters. Being shorter than 64, that one line also ends the
  // stanza, so no empty line has to follow.
  std::string header = std::string(kVersionLine) + "\n-> scrypt " +
                       to_base64(salt.data(), salt.size()) + " " + std::to_string(log_n) + "\n" +
                       to_base64(body.data(), body.size()) + "\n---";
  // The MAC covers the header as it stands now, so it has to be computed before the MAC itself is
  // appended.
  const auto mac = TRY(header_mac(file_key, header));
  header += " " + to_base64(mac.data(), mac.size()) + "\n";

  std::array<unsigned char, kNonceSize> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  header.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  auto state = std::make_unique<State>();
  state->sink = std::move(sink);
  state->payload_key = TRY(hkdf(file_key, nonce.data(), nonce.size(), "payload"));
  TRY(state->sink(header));
  state->plain.reserve(kChunk);
  return AgeWriter(std::move(state));
}

// A full chunk is sealed only once more follows, since the last chunk must be marked.
Result<> AgeWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // For 65537 bytes, the first 65536 fill the buffer; the second pass seals them as chunk 0 and
    // keeps one byte for finish(). Exactly 65536 bytes stay buffered, and finish() seals them as a
    // single last chunk.
    if (state_->plain.size() == kChunk) TRY(state_->seal(false));
    const std::size_t take = std::min(bytes.size(), kChunk - state_->plain.size());
    state_->plain.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
  }
  return {};
}

Result<> AgeWriter::finish() {
  if (state_->finished) return {};
  state_->finished = true;
  // Runs even when nothing was written: an empty stream becomes one chunk that is only a tag.
  return state_->seal(true);
}

struct AgeReader::State {
  ByteSource source;
  Secret payload_key;
  // Sealed bytes read from the source but not opened yet. Reads come in blocks of up to 8192
  // bytes, so this can run past the current chunk into the next.
  Bytes cipher;
  std::uint64_t counter = 0;
  std::string plain;
  std::size_t plain_at = 0;
  bool source_ended = false;
  bool finished = false;

  // Reaching the end of the source is not an error here; the caller finds fewer bytes than it
  // wanted and judges by the size.
  Result<> fill(std::size_t wanted) {
    std::array<char, 8192> buffer;
    while (cipher.size() < wanted && !source_ended) {
      const std::size_t count = TRY(source(buffer));
      if (count == 0) source_ended = true;
      cipher.insert(cipher.end(), buffer.begin(), buffer.begin() + count);
    }
    return {};
  }

  Result<> open_chunk() {
    // The one byte beyond a full chunk tells whether another follows: 65553 bytes mean a middle
    // chunk, 65552 or fewer the last.
    TRY(fill(kSealedChunk + 1));
    const bool last = cipher.size() <= kSealedChunk;
    const std::size_t size = std::min(cipher.size(), kSealedChunk);
    // Less than a tag cannot be a chunk. A last chunk without text is accepted only as the first,
    // for an empty stream, because the writer never ends a longer one that way.
    if (size < kTagSize || (last && size == kTagSize && counter > 0)) {
      return fail("the encrypted chat transfer is truncated");
    }
    plain.resize(size - kTagSize);
    unsigned long long opened = 0;
    const auto nonce = chunk_nonce(counter++, last);
    if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()),
                                                  &opened, nullptr, cipher.data(), size, nullptr, 0,
                                                  nonce.data(), payload_key.data()) != 0) {
      return fail("the encrypted chat transfer is truncated or damaged");
    }
    cipher.erase(cipher.begin(), cipher.begin() + static_cast<std::ptrdiff_t>(size));
    plain_at = 0;
    finished = last;
    return {};
  }
};

AgeReader::AgeReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
AgeReader::AgeReader(AgeReader&&) noexcept = default;
AgeReader& AgeReader::operator=(AgeReader&&) noexcept = default;
AgeReader::~AgeReader() = default;

namespace {

struct Stanza {
  std::vector<std::string> args;
  Bytes body;
};

struct Header {
  std::vector<Stanza> stanzas;
  /// Up to and including "---": what the MAC covers.
  std::string covered;
  Bytes mac;
};

/// Reads lines of the header from the source, keeping what lies beyond in `rest`.
class HeaderLines {
 public:
  HeaderLines(ByteSource& source, std::string& rest) : source_(source), rest_(rest) {}

  Result<std::string> next() {
    while (true) {
      const std::size_t end = rest_.find('\n');
      if (end != std::string::npos) {
        std::string line = rest_.substr(0, end);
        // Only the finished line is taken out, so after the header `rest_` still holds the nonce
        // and any payload that came in the same block.
        rest_.erase(0, end + 1);
        return line;
      }
      if (consumed_ + rest_.size() > kMaxHeader) return fail("the header is too long");
      std::array<char, 8192> buffer;
      const std::size_t count = TRY(source_(buffer));
      if (count == 0) return fail("the file ends inside the header");
      rest_.append(buffer.data(), count);
    }
  }
  void count(std::size_t bytes) { consumed_ += bytes; }

 private:
  ByteSource& source_;
  std::string& rest_;
  std::size_t consumed_ = 0;
};

// Rebuilds the covered text line by line as it parses, since the MAC can be checked only after the
// file key is known.
Result<Header> read_header(ByteSource& source, std::string& rest) {
  HeaderLines lines(source, rest);
  Header header;
  const std::string version = TRY(lines.next());
  if (version != kVersionLine) return fail("not an age v1 file in binary form");
  header.covered = version + "\n";
  std::string line = TRY(lines.next());
  while (line.starts_with("-> ")) {
    header.covered += line + "\n";
    Stanza stanza;
    for (const std::string_view arg : split(std::string_view(line).substr(3), " ")) {
      if (arg.empty()) return fail("a recipient line is malformed");
      stanza.args.emplace_back(arg);
    }
    if (stanza.args.empty()) return fail("a recipient line is malformed");
    while (true) {
      const std::string body_line = TRY(lines.next());
      header.covered += body_line + "\n";
      if (body_line.size() > 64) return fail("a recipient body line is too long");
      const auto bytes = from_base64(body_line);
      if (!bytes) return fail("a recipient body is not valid base64");
      stanza.body.insert(stanza.body.end(), bytes->begin(), bytes->end());
      // A full line of 64 characters, 48 bytes, means that more follows; a shorter one ends the
      // body. A body of exactly 48 bytes therefore needs an empty line after it.
      if (body_line.size() < 64) break;
    }
    header.stanzas.push_back(std::move(stanza));
    line = TRY(lines.next());
  }
  if (header.stanzas.empty() || !line.starts_with("--- ")) return fail("the header is malformed");
  header.covered += "---";
  const auto mac = from_base64(std::string_view(line).substr(4));
  if (!mac || mac->size() != 32) return fail("the header MAC is malformed");
  header.mac = *mac;
  return header;
}

/// The key that opens a file. Its derivation holds 128 · 8 · N bytes, 256 MiB at the usual cost and
/// up to sixteen times that for a file from a faster machine, so that a phone's burst of chats,
/// each previewed as it arrives, is opened two at a time rather than all at once.
Result<Secret> unlocking_key(std::string_view passphrase, const Bytes& salt, int log_n) {
  // Static, so all readers in the process share the two slots. Turn gives its slot back on every
  // way out, a failed derivation included.
  static std::counting_semaphore<2> unlocking(2);
  struct Turn {
    Turn() { unlocking.acquire(); }
    Turn(const Turn&) = delete;
    ~Turn() { unlocking.release(); }
  } turn;
  return scrypt_key(passphrase, salt, log_n);
}

/// A passphrase opens only a file whose one recipient is scrypt: age allows it no company.
Result<> check_passphrase_only(const Header& header) {
  // Reading args[0] relies on read_header(), which refuses a stanza without arguments.
  if (header.stanzas.size() != 1 || header.stanzas[0].args[0] != "scrypt") {
    return fail("the file is not sealed with a passphrase alone");
  }
  return {};
}

Result<Secret> unwrap_file_key(const Header& header, std::string_view passphrase, int max_log_n) {
  const Stanza& stanza = header.stanzas[0];
  if (stanza.args.size() != 3) return fail("the scrypt recipient is malformed");
  const auto salt = from_base64(stanza.args[1]);
  const auto log_n = parse_integer<int>(stanza.args[2]);
  // A leading zero is refused, so "018" does not pass for "18". The body must be the 16-byte file
  // key with its 16-byte tag.
  if (!salt || salt->size() != kSaltSize || !log_n || stanza.args[2].starts_with('0') ||
      *log_n <= 0 || stanza.body.size() != kFileKeySize + kTagSize) {
    return fail("the scrypt recipient is malformed");
  }
  // Has to come before the derivation, as the file itself names the cost and each step up doubles
  // the time and memory.
  if (*log_n > max_log_n) return fail("the scrypt work factor is higher than accepted");
  const Secret wrapping = TRY(unlocking_key(passphrase, *salt, *log_n));
  std::array<unsigned char, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> zero_nonce{};
  Secret file_key(kFileKeySize);
  unsigned long long size = 0;
  if (crypto_aead_chacha20poly1305_ietf_decrypt(file_key.data(), &size, nullptr, stanza.body.data(),
                                                stanza.body.size(), nullptr, 0, zero_nonce.data(),
                                                wrapping.data()) != 0) {
    return fail("the passphrase does not unlock the file");
  }
  // The MAC key derives from the file key, so the header can be verified only after the
  // unwrapping. The comparison takes the same time wherever the bytes differ.
  const auto mac = TRY(header_mac(file_key, header.covered));
  if (sodium_memcmp(mac.data(), header.mac.data(), mac.size()) != 0) {
    return fail("the header MAC does not match");
  }
  return file_key;
}

}  // namespace

// Errors fall into two groups: a header that cannot be read or a missing nonce counts as invalid,
// while anything from the recipient check on is reported as a wrong password or damage.
PackageResult<AgeReader> AgeReader::open(ByteSource source, std::string_view passphrase,
                                         int max_log_n) {
  constexpr std::string_view kInvalid = "invalid encrypted chat transfer";
  constexpr std::string_view kLocked = "chat transfer password is incorrect or the file is damaged";
  if (!initialise_sodium()) return refuse("libsodium could not start");
  std::string rest;
  const auto header = read_header(source, rest);
  if (!header) return std::unexpected(PackageError::context(std::string(kInvalid), header.error()));
  // The header's last block may have ended before all 16 nonce bytes came in.
  while (rest.size() < kNonceSize) {
    std::array<char, 8192> buffer;
    const auto count = source(buffer);
    if (!count) return std::unexpected(PackageError::context(std::string(kInvalid), count.error()));
    if (*count == 0) {
      return std::unexpected(
          PackageError::context(std::string(kInvalid), Error{"the file ends before its nonce"}));
    }
    rest.append(buffer.data(), *count);
  }
  // A file sealed for a key is one that no password unlocks.
  if (auto kind = check_passphrase_only(*header); !kind)
    return std::unexpected(PackageError::context(std::string(kLocked), kind.error()));
  const auto file_key = unwrap_file_key(*header, passphrase, max_log_n);
  if (!file_key)
    return std::unexpected(PackageError::context(std::string(kLocked), file_key.error()));
  const auto nonce = reinterpret_cast<const unsigned char*>(rest.data());
  auto payload_key = hkdf(*file_key, nonce, kNonceSize, "payload");
  if (!payload_key)
    return std::unexpected(PackageError::context(std::string(kLocked), payload_key.error()));
  auto state = std::make_unique<State>();
  state->source = std::move(source);
  state->payload_key = std::move(*payload_key);
  // Whatever was read past the nonce is the start of the first chunk and has to be handed on, or
  // the stream would lose it.
  state->cipher.assign(rest.begin() + kNonceSize, rest.end());
  return AgeReader(std::move(state));
}

Result<std::size_t> AgeReader::read(std::span<char> buffer) {
  State& state = *state_;
  // A loop rather than a single test: an empty stream opens to a chunk without text, and the next
  // pass then sees `finished` and returns 0, the sign for the end.
  while (state.plain_at == state.plain.size()) {
    if (state.finished) return 0;
    TRY(state.open_chunk());
  }
  const std::size_t count = std::min(buffer.size(), state.plain.size() - state.plain_at);
  std::memcpy(buffer.data(), state.plain.data() + state.plain_at, count);
  state.plain_at += count;
  return count;
}

}  // namespace pelmora::chatpack
