#include "features/proxy/locale_preflight.h"

#include <algorithm>
#include <array>
#include <thread>

#include <boost/asio/ip/address.hpp>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/json/json.h"
#include "core/net/blocking_http_client.h"
#include "core/platform/software_inventory.h"
#include "core/platform/system_info.h"
#include "features/proxy/system_proxy_journal.h"

namespace pelmora::proxy {
namespace {

constexpr std::size_t kMaxLabels = 5;
constexpr std::size_t kMaxLabelLength = 80;
constexpr std::string_view kUnknown = "preflight_unknown";

constexpr std::array<std::string_view, 6> kProxyVariables = {
    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"};

constexpr std::array<std::string_view, 17> kProxyExecutables = {
    "clash",    "mihomo",    "sing-box",    "ss-local",  "v2ray",        "xray",
    "openvpn",  "wg",        "wireguard",   "tailscale", "zerotier-cli", "warp-cli",
    "hysteria", "hysteria2", "tuic-client", "trojan",    "trojan-go"};

constexpr std::array<std::string_view, 48> kKnownProxySoftware = {"clash",
                                                                  "clashx",
                                                                  "clashxpro",
                                                                  "clashverge",
                                                                  "clashvergerev",
                                                                  "clashforwindows",
                                                                  "clashmeta",
                                                                  "clashnyanpasu",
                                                                  "mihomo",
                                                                  "vergemihomo",
                                                                  "cfw",
                                                                  "shadowsocks",
                                                                  "shadowsocksxng",
                                                                  "shadowsocksxngr8",
                                                                  "sslocal",
                                                                  "singbox",
                                                                  "surge",
                                                                  "surge5",
                                                                  "surge6",
                                                                  "stash",
                                                                  "loon",
                                                                  "v2ray",
                                                                  "v2rayn",
                                                                  "v2rayu",
                                                                  "qv2ray",
                                                                  "xray",
                                                                  "hiddify",
                                                                  "nekoray",
                                                                  "nekobox",
                                                                  "wireguard",
                                                                  "openvpn",
                                                                  "openvpngui",
                                                                  "openvpnconnect",
                                                                  "tunnelblick",
                                                                  "tailscale",
                                                                  "tailscaled",
                                                                  "zerotierone",
                                                                  "cloudflarewarp",
                                                                  "warpsvc",
                                                                  "nordvpn",
                                                                  "protonvpn",
                                                                  "expressvpn",
                                                                  "outline",
                                                                  "outlineclient",
                                                                  "quantumultx",
                                                                  "potatso",
                                                                  "shadowrocket",
                                                                  "flclash"};

constexpr std::array<std::string_view, 4> kKnownProxyPrefixes = {
    "clashwin", "mihomowindows", "clashmetawindows", "singboxwindows"};

constexpr std::array<std::string_view, 12> kVirtualInterfacePrefixes = {
    "wg",    "zt",        "tun",    "tap",   "ppp",     "utun",
    "ipsec", "tailscale", "bridge", "vmnet", "vboxnet", "veth"};

constexpr std::string_view kInventoryScript = R"(
$ErrorActionPreference = 'Stop'
$ProgressPreference = 'SilentlyContinue'
[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false
$names = New-Object System.Collections.Generic.List[string]
foreach ($p in Get-Process) { $names.Add([string]$p.ProcessName) }
foreach ($key in @('HKLM:\Software\Microsoft\Windows\CurrentVersion\Uninstall',
                   'HKLM:\Software\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall',
                   'HKCU:\Software\Microsoft\Windows\CurrentVersion\Uninstall')) {
  if (Test-Path $key) {
    foreach ($entry in Get-ChildItem $key) {
      $shown = $entry.GetValue('DisplayName')
      if ($shown) { $names.Add([string]$shown) }
    }
  }
}
foreach ($package in Get-AppxPackage) { $names.Add([string]$package.Name) }
foreach ($root in @($env:ProgramFiles, ${env:ProgramFiles(x86)}, $env:LOCALAPPDATA, $env:APPDATA)) {
  if ($root -and (Test-Path $root)) {
    foreach ($folder in Get-ChildItem -Directory $root) { $names.Add([string]$folder.Name) }
  }
}
$adapters = @(Get-NetAdapter -IncludeHidden)
if ($adapters.Count -eq 0) { throw 'adapter inventory empty' }
$virtual = @($adapters | Where-Object { $_.Status -eq 'Up' -and ($_.Virtual -or -not $_.HardwareInterface) })
$vpns = @(Get-VpnConnection) + @(Get-VpnConnection -AllUserConnection)
$connected = @($vpns | Where-Object { $_.ConnectionStatus -eq 'Connected' })
$virtualNames = New-Object System.Collections.Generic.List[string]
foreach ($a in $virtual) { if ($a.Name) { $virtualNames.Add([string]$a.Name) } else { $virtualNames.Add('未命名虚拟网络适配器') } }
foreach ($v in $connected) { if ($v.Name) { $virtualNames.Add([string]$v.Name) } else { $virtualNames.Add('VPN 连接') } }
[pscustomobject]@{
  names = $names.ToArray()
  virtual_network = ($virtual.Count -gt 0 -or $connected.Count -gt 0)
  virtual_network_names = $virtualNames.ToArray()
} | ConvertTo-Json -Compress -Depth 3)";

LocalePreflight verdict(std::string_view reason, std::vector<PreflightDetection> findings) {
  return {.findings = std::move(findings), .reason = std::string(reason)};
}

LocalePreflight unknown(std::string_view kind) {
  return verdict(kUnknown, {{.kind = std::string(kind), .name = std::nullopt}});
}

std::vector<PreflightDetection> tagged(const std::vector<std::string>& labels,
                                       std::string_view kind) {
  std::vector<PreflightDetection> findings;
  for (const std::string& label : labels) findings.push_back({std::string(kind), label});
  return findings;
}

/// Adds `text`'s label unless there is none, it is listed already, or the list is full.
void add_label(std::vector<std::string>& labels, std::string_view text) {
  if (labels.size() >= kMaxLabels) return;
  const auto label = short_path_label(text);
  if (!label) return;
  if (std::ranges::any_of(labels, [&](const std::string& listed) {
        return equals_ignoring_ascii_case(listed, *label);
      })) {
    return;
  }
  labels.push_back(*label);
}

Result<WindowsInventory> decode_inventory(const Result<std::string>& bytes) {
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_valid_utf8(*bytes)) return fail("inventory encoding invalid");
  std::string_view text = *bytes;
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto inventory = json::parse<WindowsInventory>(text);
  if (!inventory) return fail("Windows inventory invalid");
  if (inventory->names.empty()) return fail("Windows inventory empty");
  return std::move(*inventory);
}

struct Address {
  bool loopback = false;
  bool link_local = false;
};

std::optional<Address> classify(std::string_view text) {
  boost::system::error_code error;
  const auto address = boost::asio::ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    return Address{bytes[0] == 127, bytes[0] == 169 && bytes[1] == 254};
  }
  const auto bytes = address.to_v6().to_bytes();
  return Address{address.to_v6().is_loopback(), bytes[0] == 0xfe && bytes[1] == 0x80};
}

enum class ProbeState { Reachable, Unreachable, Inconclusive };

ProbeState probe_state(const net::ClientResult<net::BlockingResponse>& answer) {
  if (answer) return ProbeState::Reachable;
  const net::ClientError& error = answer.error();
  // A connection that failed for another cause, such as a local policy, says nothing of the site.
  if (error.is_timeout() || error.socket_failure != platform::SocketFailure::None) {
    return ProbeState::Unreachable;
  }
  log("locale-preflight", "HTTPS probe inconclusive");
  return ProbeState::Inconclusive;
}

}  // namespace

PreflightSources PreflightSources::of_system(platform::Environment environment) {
  return {.environment = environment,
          .system_proxy = [environment] { return inspect_system_proxy_ownership(environment); },
          .inventory = [] { return platform::read_software_inventory(kInventoryScript); },
          .interfaces = [] { return platform::list_interface_addresses(); }};
}

std::string printable_prefix(std::string_view text, std::size_t limit) {
  std::string kept;
  std::size_t count = 0;
  while (!text.empty() && count < limit) {
    const Utf8Character next = decode_utf8(text);
    const std::string_view bytes = text.substr(0, next.size);
    text.remove_prefix(next.size);
    if (next.code <= 0x1F || (next.code >= 0x7F && next.code <= 0x9F)) continue;
    kept += bytes;
    ++count;
  }
  return kept;
}

std::string ascii_alphanumerics(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (is_ascii_alphanumeric(c)) kept += c;
  }
  return kept;
}

std::string without_white_space(std::string_view text) {
  std::string kept;
  while (!text.empty()) {
    const Utf8Character next = decode_utf8(text);
    if (!is_white_space(next.code)) kept += text.substr(0, next.size);
    text.remove_prefix(next.size);
  }
  return kept;
}

std::optional<std::string> short_path_label(std::string_view text) {
  std::string_view last = text;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size(); ++at) {
    if (at < text.size() && text[at] != '/' && text[at] != '\\') continue;
    const std::string_view part = text.substr(start, at - start);
    if (!trim(part).empty()) last = part;
    start = at + 1;
  }
  std::string label = printable_prefix(trim(last), kMaxLabelLength);
  if (label.empty()) return std::nullopt;
  return label;
}

bool is_known_proxy_software(std::string_view text) {
  const std::string name = ascii_alphanumerics(text);
  for (const std::string_view known : kKnownProxySoftware) {
    const auto rest = strip_prefix(name, known);
    if (!rest) continue;
    std::string_view digits = *rest;
    if (digits.empty()) return true;
    if (digits.starts_with('v')) digits.remove_prefix(1);
    if (!digits.empty() && std::ranges::all_of(digits, is_ascii_digit)) return true;
  }
  return name.size() >= 8 && std::ranges::any_of(kKnownProxyPrefixes, [&](std::string_view prefix) {
           return name.starts_with(prefix);
         });
}

bool proxy_software_name_matches(std::string_view entry) {
  for (const std::string_view raw : split(replace_all(entry, "\\", "/"), "/")) {
    std::string part = to_ascii_lower(raw);
    for (const std::string_view suffix : {".exe", ".app"}) {
      if (const auto stem = strip_suffix(part, suffix)) {
        part = std::string(*stem);
        break;
      }
    }
    if (is_known_proxy_software(part)) return true;
    for (const std::string_view piece : split(part, ".")) {
      if (is_known_proxy_software(piece)) return true;
    }
  }
  return false;
}

std::vector<std::string> locale_preflight_scan_interfaces(
    const std::vector<platform::InterfaceAddress>& interfaces) {
  std::vector<std::string> labels;
  for (const platform::InterfaceAddress& entry : interfaces) {
    const auto address = classify(entry.address);
    if (!address || address->loopback || !entry.up || address->link_local) continue;
    const std::string name = to_ascii_lower(entry.name);
    const bool is_virtual =
        entry.point_to_point ||
        (!name.empty() && std::ranges::any_of(kVirtualInterfacePrefixes, [&](std::string_view p) {
          return name.starts_with(p);
        }));
    if (is_virtual) add_label(labels, entry.name);
  }
  return labels;
}

bool has_routable_interface_address(const std::vector<platform::InterfaceAddress>& interfaces) {
  return std::ranges::any_of(interfaces, [](const platform::InterfaceAddress& entry) {
    const auto address = classify(entry.address);
    return entry.up && address && !address->loopback && !address->link_local;
  });
}

std::optional<LocalePreflight> run_locale_fix_preflight(const PreflightSources& sources) {
  const SystemProxyInfo info = sources.system_proxy();
  if (!info.probed) return unknown("system_proxy_unknown");

  std::vector<PreflightDetection> findings;
  if (info.pac) findings.push_back({"system_pac", std::nullopt});
  if (info.fixed) findings.push_back({"system_fixed_proxy", std::nullopt});
  if (info.ours) findings.push_back({"existing_pelmora_proxy", std::nullopt});
  for (const std::string_view variable : kProxyVariables) {
    if (const auto value = sources.environment.get(variable); value && !value->empty()) {
      findings.push_back({"proxy_environment", std::string(variable)});
    }
  }
  if (!findings.empty()) return verdict(kForeignProxy, std::move(findings));

  for (const Path& folder : sources.environment.search_path()) {
    for (const std::string_view stem : kProxyExecutables) {
      const std::string file = platform::executable_name(stem);
      std::error_code error;
      const auto status = std::filesystem::status(folder / file, error);
      if (!error && std::filesystem::is_regular_file(status)) {
        return verdict("proxy_software", {{"proxy_software", file}});
      }
      if (error && error != std::errc::no_such_file_or_directory &&
          error != std::errc::not_a_directory) {
        log("locale-preflight", "CLI inventory unreadable: {}", error.message());
        return unknown("software_inventory_unknown");
      }
    }
  }

  const auto inventory = decode_inventory(sources.inventory());
  if (!inventory) {
    log("locale-preflight", "inventory failed: {}", inventory.error().message);
    return unknown("software_inventory_unknown");
  }
  std::vector<std::string> software;
  for (const std::string& entry : inventory->names) {
    if (proxy_software_name_matches(entry)) add_label(software, entry);
  }
  std::vector<std::string> virtual_networks;
  for (const std::string& entry : inventory->virtual_network_names) {
    add_label(virtual_networks, entry);
  }
  if (inventory->virtual_network && virtual_networks.empty()) {
    virtual_networks.push_back("活动 VPN 或虚拟网络");
  }
  if (!software.empty()) return verdict("proxy_software", tagged(software, "proxy_software"));
  if (!virtual_networks.empty()) {
    return verdict("virtual_network", tagged(virtual_networks, "virtual_network"));
  }

  const auto interfaces = sources.interfaces();
  if (!interfaces) {
    log("locale-preflight", "interface read failed: {}", interfaces.error().message);
    return unknown("network_interface_unknown");
  }
  if (auto labels = locale_preflight_scan_interfaces(*interfaces); !labels.empty()) {
    return verdict("virtual_network", tagged(labels, "virtual_network"));
  }
  if (has_routable_interface_address(*interfaces)) return std::nullopt;
  return unknown("active_network_unknown");
}

std::optional<LocalePreflight> probe_locale_preflight_network(const PreflightSources& sources,
                                                              const PreflightTargets& targets) {
  if (auto local = run_locale_fix_preflight(sources)) return local;

  std::vector<net::ClientRequest> requests;
  std::vector<std::string> hosts;
  for (const std::string& text : targets.urls) {
    const auto url = net::Url::parse(text);
    if (!url) {
      log("locale-preflight", "probe client failed: {}", url.error().message);
      return unknown("target_network_unknown");
    }
    hosts.push_back(url->host().empty() ? text : url->host());
    requests.push_back(
        {.url = *url,
         .headers = {{"User-Agent", "PELMORA-Locale-Preflight"}},
         .limits = {.connect = std::chrono::seconds(4), .total = std::chrono::seconds(4)}});
  }
  // Neither a proxy of ours nor the system's: the question is whether the site answers directly.
  // A head is an answer, so the body is never waited for.
  net::BlockingHttpClient client(targets.trust.direct());
  std::vector<ProbeState> states(requests.size());
  {
    std::vector<std::jthread> probes;
    for (std::size_t i = 0; i < requests.size(); ++i) {
      probes.emplace_back([&, i] { states[i] = probe_state(client.send(std::move(requests[i]))); });
    }
  }

  std::vector<PreflightDetection> reached;
  bool all_unreachable = true;
  for (std::size_t i = 0; i < states.size(); ++i) {
    if (states[i] == ProbeState::Reachable) reached.push_back({"network_response", hosts[i]});
    all_unreachable = all_unreachable && states[i] == ProbeState::Unreachable;
  }
  if (!reached.empty()) return verdict("network_reachable", std::move(reached));
  if (all_unreachable) return run_locale_fix_preflight(sources);
  return unknown("target_network_unknown");
}

}  // namespace pelmora::proxy
