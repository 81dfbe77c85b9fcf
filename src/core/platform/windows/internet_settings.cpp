#include "core/platform/internet_settings.h"

#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <vector>

#include <winhttp.h>

#include "core/platform/windows/win32.h"

namespace pelmora::platform {
namespace {

constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
/// Where WinHTTP finds the connection's proxy configuration, beside the values of `kKey`.
constexpr wchar_t kConnectionsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
/// WinHTTP's texts end within this many units, or are not texts.
constexpr std::size_t kMaxProxyText = 32768;

/// Fails with the system's code, so that "not found" can be told from the rest.
std::unexpected<Error> fail_status(LSTATUS status) {
  return native::fail_win32(static_cast<DWORD>(status));
}

bool is_not_found(LSTATUS status) {
  return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

struct Raw {
  DWORD type = 0;
  std::vector<BYTE> data;
};

Result<std::optional<Raw>> query(HKEY key, std::string_view name) {
  const std::wstring wide = native::widen(name);
  Raw raw;
  DWORD size = 0;
  LSTATUS status = ::RegQueryValueExW(key, wide.c_str(), nullptr, &raw.type, nullptr, &size);
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    raw.data.resize(size);
    status = ::RegQueryValueExW(key, wide.c_str(), nullptr, &raw.type, raw.data.data(), &size);
    if (status == ERROR_SUCCESS) {
      raw.data.resize(size);
      return raw;
    }
  }
  if (is_not_found(status)) return std::nullopt;
  return fail_status(status);
}

std::optional<std::string> winhttp_text(LPWSTR text, Result<>& failure) {
  if (text == nullptr) return std::nullopt;
  std::size_t length = 0;
  while (length < kMaxProxyText && text[length] != L'\0') ++length;
  std::optional<std::string> result;
  if (length == kMaxProxyText) {
    failure = fail("系统代理地址过长");
  } else if (length > 0) {
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text,
                                           static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
      failure = fail("系统代理地址格式无法识别");
    } else {
      result = native::narrow({text, length});
    }
  }
  ::GlobalFree(text);
  return result;
}

/// When a key or one of its values last changed, in 100 ns since 1601; 0 for a missing key.
Result<std::uint64_t> last_write_of(const wchar_t* name) {
  HKEY key = nullptr;
  LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, name, 0, KEY_QUERY_VALUE, &key);
  if (is_not_found(status)) return 0;
  if (status != ERROR_SUCCESS) return fail_status(status);
  FILETIME written{};
  status = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, &written);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return fail_status(status);
  return (static_cast<std::uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
}

}  // namespace

Result<ChangeStamp> internet_settings_change_stamp(const Environment&) {
  ChangeStamp stamp{.taken_ns = change_stamp_clock()};
  const std::uint64_t settings = TRY(last_write_of(kKey));
  const std::uint64_t connections = TRY(last_write_of(kConnectionsKey));
  stamp.identity = {settings, connections};
  constexpr std::uint64_t kTicksTo1970 = 116'444'736'000'000'000;  // Of 100 ns, since 1601.
  const std::uint64_t latest = std::max(settings, connections);
  if (latest > kTicksTo1970)
    stamp.changed_ns = static_cast<std::int64_t>(latest - kTicksTo1970) * 100;
  return stamp;
}

struct InternetSettings::State {
  HKEY key = nullptr;
  ~State() {
    if (key != nullptr) ::RegCloseKey(key);
  }
};

InternetSettings::InternetSettings(std::unique_ptr<State> state) : state_(std::move(state)) {}
InternetSettings::InternetSettings(InternetSettings&&) noexcept = default;
InternetSettings& InternetSettings::operator=(InternetSettings&&) noexcept = default;
InternetSettings::~InternetSettings() = default;

Result<InternetSettings> InternetSettings::open(const Environment&, bool writable) {
  auto state = std::make_unique<State>();
  const REGSAM access = writable ? KEY_READ | KEY_SET_VALUE : KEY_READ;
  const LSTATUS status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, access, &state->key);
  if (status != ERROR_SUCCESS) {
    state->key = nullptr;
    auto failure = fail_status(status);
    if (is_not_found(status)) {
      failure.error().code = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return failure;
  }
  return InternetSettings(std::move(state));
}

Result<std::optional<std::string>> InternetSettings::read_text(std::string_view name) const {
  const auto raw = TRY(query(state_->key, name));
  if (!raw) return std::nullopt;
  if (raw->type != REG_SZ && raw->type != REG_EXPAND_SZ && raw->type != REG_MULTI_SZ) {
    return fail("代理设置值类型不符");
  }
  std::wstring text(reinterpret_cast<const wchar_t*>(raw->data.data()),
                    raw->data.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  if (raw->type == REG_MULTI_SZ) {
    for (wchar_t& unit : text) {
      if (unit == L'\0') unit = L'\n';
    }
  }
  return native::narrow(text);
}

Result<std::optional<std::uint32_t>> InternetSettings::read_number(std::string_view name) const {
  const auto raw = TRY(query(state_->key, name));
  if (!raw) return std::nullopt;
  if (raw->data.size() != 4 || (raw->type != REG_DWORD && raw->type != REG_DWORD_BIG_ENDIAN)) {
    return fail("代理设置值类型不符");
  }
  const auto& b = raw->data;
  if (raw->type == REG_DWORD) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
           std::uint32_t(b[3]) << 24;
  }
  return std::uint32_t(b[3]) | std::uint32_t(b[2]) << 8 | std::uint32_t(b[1]) << 16 |
         std::uint32_t(b[0]) << 24;
}

Result<> InternetSettings::write_text(std::string_view name, std::string_view value) {
  const std::wstring wide = native::widen(value);
  const auto size = static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t));
  const LSTATUS status = ::RegSetValueExW(state_->key, native::widen(name).c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(wide.c_str()), size);
  if (status != ERROR_SUCCESS) return fail_status(status);
  return {};
}

Result<> InternetSettings::remove(std::string_view name) {
  const LSTATUS status = ::RegDeleteValueW(state_->key, native::widen(name).c_str());
  if (status != ERROR_SUCCESS && !is_not_found(status)) return fail_status(status);
  return {};
}

Result<std::optional<CurrentUserProxy>> current_user_proxy(const Environment&) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return std::nullopt;
    Error error = native::fail_win32(code).error();
    error.message = "无法读取当前连接的代理设置: " + error.message;
    return std::unexpected(std::move(error));
  }
  Result<> failure;
  CurrentUserProxy proxy{.auto_detect = config.fAutoDetect != FALSE};
  proxy.auto_config_url = winhttp_text(config.lpszAutoConfigUrl, failure);
  proxy.proxy = winhttp_text(config.lpszProxy, failure);
  if (config.lpszProxyBypass != nullptr) ::GlobalFree(config.lpszProxyBypass);
  if (!failure) return std::unexpected(failure.error());
  return proxy;
}

}  // namespace pelmora::platform
