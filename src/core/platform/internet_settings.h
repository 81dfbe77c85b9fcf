#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/platform/change_stamp.h"
#include "core/platform/environment.h"

namespace pelmora::platform {

/// The current user's proxy settings, as named values of text or 32-bit numbers: "ProxyEnable",
/// "ProxyServer", "ProxyOverride", "AutoConfigURL" and "AutoDetect", whose names match in any
/// letter case, as the registry matches them. On Windows they are the
/// Internet Settings key of the registry. On Linux they are the file "internet-settings.reg" in
/// XDG_CONFIG_HOME (or ~/.config), one value a line in the registry's export form:
///
///     "ProxyEnable"=dword:00000001
///     "ProxyServer"="http=127.0.0.1:3128;socks=127.0.0.1:1080"
///
/// where a text escapes `"` and `\` with `\`. Lines that begin with `;` or `[` are ignored, and so
/// is the export's first line ("Windows Registry Editor Version 5.00"); the values under a section
/// of a subkey ("[…\Internet Settings\ZoneMap]") are not the key's. Texts and numbers that the
/// export writes as bytes (`hex(2):`, `hex(7):`, `hex(4):`, `hex(5):`) read as Windows reads them.
/// A write changes the lines of its own value and no other. Every call reads or writes the
/// settings as they are at that moment. Not thread-safe; each thread opens its own.
class InternetSettings {
 public:
  /// Settings that do not exist fail with a not-found code. On Linux a missing file holds no
  /// values, like a key that Windows has created but nobody has filled.
  static Result<InternetSettings> open(const Environment& environment, bool writable);

  InternetSettings(InternetSettings&&) noexcept;
  InternetSettings& operator=(InternetSettings&&) noexcept;
  ~InternetSettings();

  /// None when the value does not exist. A value of another type is an error, not none.
  Result<std::optional<std::string>> read_text(std::string_view name) const;
  Result<std::optional<std::uint32_t>> read_number(std::string_view name) const;

  Result<> write_text(std::string_view name, std::string_view value);
  /// Removing a value that does not exist succeeds.
  Result<> remove(std::string_view name);

 private:
  struct State;
  explicit InternetSettings(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

/// The proxy configuration that the system's HTTP stack derives for the current user.
struct CurrentUserProxy {
  bool auto_detect = false;
  std::optional<std::string> auto_config_url;
  /// The fixed proxy list, when one is switched on.
  std::optional<std::string> proxy;
};

/// None when the system keeps no proxy configuration for the user at all: on Linux, when there is
/// no settings file. A failure of the system's query says so in its text; a text that the system
/// handed over and that cannot be read fails with "系统代理地址过长" or "系统代理地址格式无法识别".
Result<std::optional<CurrentUserProxy>> current_user_proxy(const Environment& environment);

/// A stamp that moves whenever what `InternetSettings` and `current_user_proxy` read may have
/// changed: on Windows the last changes of the key and of its "Connections" key, on Linux the
/// settings file's own stamp.
Result<ChangeStamp> internet_settings_change_stamp(const Environment& environment);

/// Removes what writes of the settings that a kill cut short left beside them: on Linux the
/// settings file's temporary copies whose process no longer runs. Nothing is left on Windows.
void remove_abandoned_internet_settings_files(const Environment& environment);

/// Tells the programs that read the settings that they changed. Does nothing on Linux, where
/// each reader reads the file afresh.
Result<> announce_internet_settings_change();

}  // namespace pelmora::platform
