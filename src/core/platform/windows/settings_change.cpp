// WinINet and WinHTTP cannot share a file: their headers declare the same types.

#include <winsock2.h>

#include <windows.h>

#include <wininet.h>

#include "core/platform/internet_settings.h"

namespace pelmora::platform {

Result<> announce_internet_settings_change() {
  // Both calls are made, whatever the first one answers.
  const BOOL changed = ::InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0);
  const BOOL refreshed = ::InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
  if (!changed || !refreshed) return fail("无法刷新系统代理");
  return {};
}

void remove_abandoned_internet_settings_files(const Environment&) {
  // The registry writes in place: nothing is left beside the settings.
}

}  // namespace pelmora::platform
