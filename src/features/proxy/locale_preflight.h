#pragma once

// The network preflight of the desktop app's language fix: what a takeover of the proxy settings
// would collide with or make needless. Another proxy setting, proxy variables, proxy tools, VPNs
// and virtual networks, a machine without a usable network, or a ChatGPT site that answers
// directly each give a verdict, which stops the fix until the user accepts that very reason.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/net/network_access.h"
#include "core/platform/environment.h"
#include "core/platform/network_interfaces.h"
#include "features/proxy/system_proxy.h"

namespace pelmora::proxy {

/// One finding of the preflight.
struct PreflightDetection {
  std::string kind;
  /// What was found: a variable, a file, a program or adapter, a host.
  std::optional<std::string> name;

  bool operator==(const PreflightDetection&) const = default;

  static constexpr auto json =
      record("PreflightDetection", field("kind", &PreflightDetection::kind),
             field("name", &PreflightDetection::name).omitted_when_empty());
};

/// A verdict: the reason code and what led to it, in the order found.
struct LocalePreflight {
  std::vector<PreflightDetection> findings;
  std::string reason;

  bool operator==(const LocalePreflight&) const = default;
};

/// The inventory of installed and running software, as Windows lists it.
struct WindowsInventory {
  std::vector<std::string> names;
  bool virtual_network = false;
  /// Empty when the script leaves it out.
  std::vector<std::string> virtual_network_names;

  static constexpr auto json =
      record("WindowsInventory", field("names", &WindowsInventory::names),
             field("virtual_network", &WindowsInventory::virtual_network),
             field("virtual_network_names", &WindowsInventory::virtual_network_names).defaulted());
};

/// Where the machine's facts come from. The defaults ask the system; tests give their own.
struct PreflightSources {
  platform::Environment environment;
  std::function<SystemProxyInfo()> system_proxy;
  /// The inventory's bytes, or why there are none.
  std::function<Result<std::string>()> inventory;
  std::function<Result<std::vector<platform::InterfaceAddress>>()> interfaces;

  static PreflightSources of_system(platform::Environment environment);
};

/// What the direct probe tries: two HTTPS pages of the ChatGPT site.
struct PreflightTargets {
  std::vector<std::string> urls;
  net::NetworkAccess trust;
};

/// The local checks only. None when clear. Never fails: an unreadable source is a verdict.
std::optional<LocalePreflight> run_locale_fix_preflight(const PreflightSources& sources);

/// The local checks, and when they are clear, whether the targets answer without a proxy.
std::optional<LocalePreflight> probe_locale_preflight_network(const PreflightSources& sources,
                                                              const PreflightTargets& targets);

/// The last non-blank part of a path, trimmed, without control characters, at most 80
/// characters; none when nothing is left.
std::optional<std::string> short_path_label(std::string_view text);

/// Whether a name, already in lower case, is that of a known proxy or VPN program.
bool is_known_proxy_software(std::string_view text);

/// Whether one inventory entry (a path, a package or a display name) names a proxy program.
bool proxy_software_name_matches(std::string_view entry);

/// Labels of the virtual interfaces that are up with a usable address; at most five.
std::vector<std::string> locale_preflight_scan_interfaces(
    const std::vector<platform::InterfaceAddress>& interfaces);

/// Whether some interface that is up has an address beyond loopback and link-local.
bool has_routable_interface_address(const std::vector<platform::InterfaceAddress>& interfaces);

/// The text filters of the preflight's labels and names.
/// The first `limit` characters that are not control characters (Unicode category Cc).
std::string printable_prefix(std::string_view text, std::size_t limit);
/// Only the ASCII letters and digits.
std::string ascii_alphanumerics(std::string_view text);
/// Without any character of the Unicode White_Space property.
std::string without_white_space(std::string_view text);

}  // namespace pelmora::proxy
