/*
 * Asks WinHTTP which proxy serves a URL, by way of a configuration script or by detection on the
 * network. Each lookup opens a session of its own, fills the options from the source, and turns
 * the outcome into a direct answer, a list of proxies or an error.
 */
#include "core/platform/auto_proxy.h"

#include <winsock2.h>

#include <windows.h>

#include <winhttp.h>

#include "core/platform/windows/win32.h"

namespace pelmora::platform {
namespace {

// Applies separately to resolving, connecting, sending and receiving, so a whole lookup can take
// longer than this.
constexpr int kStepLimitMs = 3000;

struct CloseSession {
  void operator()(void* session) const { ::WinHttpCloseHandle(session); }
};

// Takes over a string that WinHTTP allocated: copies it, then frees it.
std::optional<std::string> taken(LPWSTR text) {
  if (text == nullptr) return std::nullopt;
  std::string result = native::narrow(text);
  ::GlobalFree(text);
  return result;
}

}  // namespace

Result<AutoProxyAnswer> find_proxy_for_url(const AutoProxySource& source, std::string_view url,
                                           std::string_view) {
  const std::unique_ptr<void, CloseSession> session(
      ::WinHttpOpen(L"PELMORA-SystemProxy", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                    WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return native::fail_win32();
  TRY(native::checked(
      ::WinHttpSetTimeouts(session.get(), kStepLimitMs, kStepLimitMs, kStepLimitMs, kStepLimitMs)));

  WINHTTP_AUTOPROXY_OPTIONS options{};
  // Declared outside the branch because `options` keeps a pointer into it until the lookup.
  std::wstring script_url;
  if (source.script_url && !source.script_url->empty() &&
      source.script_url->find('\0') == std::string::npos) {
    script_url = native::widen(*source.script_url);
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script_url.c_str();
  } else if (source.detect) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    return fail("没有自动代理配置");
  }
  options.fAutoLogonIfChallenged = FALSE;

  WINHTTP_PROXY_INFO info{};
  const std::wstring target = native::widen(url);
  const BOOL found = ::WinHttpGetProxyForUrl(session.get(), target.c_str(), &options, &info);
  // Read at once, since the calls that follow may overwrite it.
  const DWORD code = ::GetLastError();
  AutoProxyAnswer answer;
  // Both strings are taken before the first return, so that no outcome leaks them.
  auto proxies = taken(info.lpszProxy);
  answer.bypass = taken(info.lpszProxyBypass);
  if (!found) return native::fail_win32(code);
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NO_PROXY) return AutoProxyAnswer{.direct = true};
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return fail("自动代理的回答无法识别");
  answer.proxies = proxies.value_or("");
  return answer;
}

}  // namespace pelmora::platform
