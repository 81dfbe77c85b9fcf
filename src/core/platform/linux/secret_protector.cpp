#include "core/platform/secret_protector.h"

#include <array>
#include <mutex>

#include <pwd.h>
#include <sodium.h>
#include <unistd.h>

#include "core/platform/file_lock.h"
#include "core/platform/files.h"
#include "core/platform/process.h"

namespace pelmora::platform {
namespace {

namespace fs = std::filesystem;
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;
using Options = SecretProtector::Options;

// The key file holds the key in hexadecimal, or this prefix and the id of a keyring item. Each
// key has an id of its own, so a keyring that is merely locked never has its key overwritten.
constexpr std::string_view kInKeyring = "keyring:";
constexpr std::string_view kKeyFile = "secrets.key";
constexpr std::size_t kItemIdBytes = 16;
/// Long enough for the user to answer an unlock prompt.
constexpr std::chrono::seconds kKeyringTimeout{60};

constexpr std::string_view kKeyringUnavailable = "无法访问系统密钥环，请解锁后重试";
constexpr std::string_view kKeyDamaged = "本机密钥已损坏";
constexpr std::string_view kNotOurs = "无法解密受保护的数据";

std::string random_hex(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  ::randombytes_buf(bytes.data(), size);
  std::string hex(2 * size, '\0');
  ::sodium_bin2hex(hex.data(), hex.size() + 1, bytes.data(), size);
  return hex;
}

Result<Key> parse_key(std::string_view hex) {
  Key key;
  std::size_t size = 0;
  const int outcome =
      ::sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), "\n", &size, nullptr);
  if (outcome != 0 || size != key.size()) return fail(std::string(kKeyDamaged));
  return key;
}

/// Asks the Secret Service through libsecret's own tool, which, unlike the library, takes the bus
/// from the environment that we give it and can be held to a deadline.
Result<std::string> ask_keyring(const Options& options, std::vector<std::string> arguments,
                                const std::string& item, std::string_view input = {}) {
  if (!options.session) return fail(std::string(kKeyringUnavailable));
  arguments.insert(arguments.end(), {"application", options.identifier, "key", item});
  auto answer = run({"secret-tool", std::move(arguments), *options.session},
                    {.input = input, .deadline = Deadline::after(kKeyringTimeout)});
  if (!answer || !answer->succeeded()) return fail(std::string(kKeyringUnavailable));
  return std::move(answer->output);
}

Result<Key> load_key(const Options& options) {
  auto file = TRY(File::open(options.key_folder / kKeyFile));
  std::array<char, 4 * sizeof(Key)> buffer;
  const std::size_t size = TRY(file.read(buffer));
  const std::string text(buffer.data(), size);
  if (!text.starts_with(kInKeyring)) return parse_key(text);
  const auto hex = TRY(ask_keyring(options, {"lookup"}, text.substr(kInKeyring.size())));
  return parse_key(hex);
}

Result<> write_key_file(const Path& path, std::string_view text) {
  const auto draft = Path(path) += ".new";
  std::error_code ignored;
  fs::remove(draft, ignored);
  auto file = TRY(File::create(draft, Access::OwnerOnly));
  TRY(file.write(text));
  TRY(file.flush());
  return replace_file(draft, path);
}

Result<Key> create_key(const Options& options) {
  const auto path = options.key_folder / kKeyFile;
  TRY(create_folders(options.key_folder));
  const auto lock = TRY(FileLock::acquire(Path(path) += ".lock"));
  // Another process may have been first.
  if (auto key = load_key(options); key || !key.error().is_not_found()) return key;

  const auto key = random_hex(sizeof(Key));
  const auto item = random_hex(kItemIdBytes);
  const auto stored = ask_keyring(options, {"store", "--label", options.identifier}, item, key);
  TRY(write_key_file(path, stored ? std::string(kInKeyring) + item : key));
  return parse_key(key);
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

struct SecretProtector::State {
  enum class IfMissing { Create, Fail };

  /// A failure is not remembered: the user may unlock the keyring and try again.
  Result<Key> get_key(IfMissing if_missing) {
    const std::lock_guard lock(mutex);
    if (key) return *key;
    if (::sodium_init() < 0) return fail("无法初始化加密库");
    auto loaded = load_key(options);
    if (!loaded && loaded.error().is_not_found()) {
      // Not a "not found" to pass on: callers would take their own file for missing.
      if (if_missing == IfMissing::Fail) return fail(std::string(kNotOurs));
      loaded = create_key(options);
    }
    if (loaded) key = *loaded;
    return loaded;
  }

  const Options options;
  std::mutex mutex;
  std::optional<Key> key;
};

SecretProtector::SecretProtector(Options options)
    : state_(std::make_unique<State>(std::move(options))) {}
SecretProtector::~SecretProtector() = default;

// The protected form is the nonce, then the secret box.
Result<std::string> SecretProtector::protect(std::string_view secret) const {
  const auto key = TRY(state_->get_key(State::IfMissing::Create));
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
  ::randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  ::crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, bytes_of(secret), secret.size(),
                          nonce, key.data());
  return sealed;
}

Result<std::string> SecretProtector::unprotect(std::string_view bytes) const {
  constexpr std::size_t kOverhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  if (bytes.size() < kOverhead) return fail(std::string(kNotOurs));
  const auto key = TRY(state_->get_key(State::IfMissing::Fail));
  const auto box = bytes.substr(crypto_secretbox_NONCEBYTES);
  std::string secret(bytes.size() - kOverhead, '\0');
  if (::crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()), bytes_of(box),
                                   box.size(), bytes_of(bytes), key.data()) != 0) {
    return fail(std::string(kNotOurs));
  }
  return secret;
}

std::optional<Environment> keyring_session(const Environment& environment) {
  passwd account{};
  passwd* found = nullptr;
  std::array<char, 4096> texts;
  ::getpwuid_r(::geteuid(), &account, texts.data(), texts.size(), &found);
  const bool is_real_home = found != nullptr && environment.get("HOME") == found->pw_dir;
  if (!is_real_home || !environment.get("DBUS_SESSION_BUS_ADDRESS")) return std::nullopt;
  return environment;
}

}  // namespace pelmora::platform
