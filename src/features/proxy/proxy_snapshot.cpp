#include "features/proxy/proxy_snapshot.h"

#include <algorithm>
#include <array>

#include "core/base/log.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/platform/internet_settings.h"
#include "features/proxy/no_proxy.h"

namespace pelmora::proxy {
namespace {

constexpr std::array kProxySchemes{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

/// The upper-case variable wins whenever it is set, even to nothing.
std::string variable(const platform::Environment& environment, std::string_view upper,
                     std::string_view lower) {
  for (const auto name : {upper, lower}) {
    if (auto value = environment.get(name); value && is_valid_utf8(*value)) return *value;
  }
  return {};
}

void set_if_empty(std::string& target, std::string value) {
  if (target.empty()) target = std::move(value);
}

std::string with_scheme(std::string_view value, std::string_view scheme) {
  if (value.find("://") != std::string_view::npos) return std::string(value);
  return std::string(scheme) + "://" + std::string(value);
}

/// "ProxyServer": one proxy for http and https, or a list "http=a:1;https=b:2;socks=c:3".
void apply_proxy_server(ProxySnapshot& snapshot, std::string_view server) {
  if (server.find('=') == std::string_view::npos) {
    const std::string proxy = with_scheme(trim(server), "http");
    set_if_empty(snapshot.http_proxy, proxy);
    set_if_empty(snapshot.https_proxy, proxy);
    return;
  }
  for (std::string_view rest = server; !rest.empty();) {
    const auto end = rest.find(';');
    const auto segment = trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    const auto equals = segment.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string key = to_ascii_lower(segment.substr(0, equals));
    const auto value = trim(segment.substr(equals + 1));
    if (key == "http") set_if_empty(snapshot.http_proxy, with_scheme(value, "http"));
    if (key == "https") set_if_empty(snapshot.https_proxy, with_scheme(value, "http"));
    if (key == "socks") set_if_empty(snapshot.all_proxy, with_scheme(value, "socks5h"));
  }
}

/// "ProxyOverride": "*.a.example;<local>;10.*" becomes ".a.example,10.*".
void apply_proxy_override(ProxySnapshot& snapshot, std::string_view bypass) {
  std::vector<std::string> entries;
  for (std::string_view rest = bypass;;) {
    const auto end = rest.find(';');
    std::string entry(trim(rest.substr(0, end)));
    if (equals_ignoring_ascii_case(entry, "<local>")) {
      snapshot.bypass_local = true;
    } else {
      // Left to right, and what a replacement leaves is not looked at again: "**." gives "*.".
      for (std::size_t at = 0; (at = entry.find("*.", at)) != std::string::npos; ++at) {
        entry.replace(at, 2, ".");
      }
      entries.push_back(std::move(entry));
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    snapshot.no_proxy += (i == 0 ? "" : ",") + entries[i];
  }
}

/// The system's part of the snapshot. A failure leaves what was gathered.
Result<> read_system_settings(ProxySnapshot& snapshot, const platform::Environment& environment) {
  auto settings = platform::InternetSettings::open(environment, false);
  if (!settings) {
    if (settings.error().is_not_found()) return {};
    return std::unexpected(settings.error());
  }
  if (const auto current = TRY(platform::current_user_proxy(environment))) {
    if (current->auto_config_url && !current->auto_config_url->empty()) {
      snapshot.auto_config_url = current->auto_config_url;
    }
    snapshot.auto_detect = current->auto_detect;
  }
  const auto enabled = TRY(settings->read_number("ProxyEnable"));
  if (!enabled || *enabled == 0) return {};
  const auto server = TRY(settings->read_text("ProxyServer"));
  if (!server) return fail("ProxyServer is missing");
  apply_proxy_server(snapshot, *server);
  if (!snapshot.no_proxy.empty()) return {};
  apply_proxy_override(snapshot, TRY(settings->read_text("ProxyOverride")).value_or(""));
  return {};
}

}  // namespace

std::string proxy_url_text(std::string_view text) {
  return with_scheme(text, "http");
}

bool is_usable_proxy_url(std::string_view text) {
  const auto url = net::Url::parse(text);
  return url && !url->host().empty() && std::ranges::count(kProxySchemes, url->scheme()) > 0;
}

bool ProxySnapshot::auto_proxy_may_apply() const {
  const bool environment_covers_all = (env_http && env_https) || env_all;
  return !environment_covers_all && (auto_config_url || auto_detect);
}

bool ProxySnapshot::bypasses(const net::Url& target) const {
  const std::string host = to_ascii_lower(target.host());
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  if (const auto ipv4 = target.ipv4(); ipv4 && (*ipv4)[0] == 127) return true;
  if (host == "[::1]") return true;
  if (bypass_local && host.find_first_of(".:") == std::string::npos) return true;
  return no_proxy_matches(no_proxy, target);
}

std::optional<std::string> ProxySnapshot::fixed_proxy_for(const net::Url& target) const {
  if (bypasses(target)) return std::nullopt;
  const std::string& own = target.scheme() == "https" ? https_proxy : http_proxy;
  const std::string& text = own.empty() ? all_proxy : own;
  if (text.empty()) return std::nullopt;
  return proxy_url_text(text);
}

bool ProxySnapshot::needs_auto_proxy(const net::Url& target) const {
  if (!auto_proxy_may_apply()) return false;
  if (target.scheme() == "https" ? env_https : env_http) return false;
  return !bypasses(target);
}

bool ProxySnapshot::fixed_proxies_are_usable() const {
  return std::ranges::all_of(std::array{&http_proxy, &https_proxy, &all_proxy},
                             [](const std::string* text) {
                               return text->empty() || is_usable_proxy_url(proxy_url_text(*text));
                             });
}

ProxySnapshot build_proxy_snapshot(const Result<Preference>& preference,
                                   const platform::Environment& environment) {
  if (!preference) {
    log("network-proxy", "preference read failed");
    return {.unavailable = true};
  }
  if (preference->mode == Mode::Direct) return {};

  ProxySnapshot snapshot{.http_proxy = variable(environment, "HTTP_PROXY", "http_proxy"),
                         .https_proxy = variable(environment, "HTTPS_PROXY", "https_proxy"),
                         .all_proxy = variable(environment, "ALL_PROXY", "all_proxy"),
                         .no_proxy = variable(environment, "NO_PROXY", "no_proxy")};
  snapshot.env_http = !snapshot.http_proxy.empty();
  snapshot.env_https = !snapshot.https_proxy.empty();
  snapshot.env_all = !snapshot.all_proxy.empty();
  if (const Result<> system = read_system_settings(snapshot, environment); !system) {
    log("network-proxy", "system configuration read failed");
    snapshot.unavailable = true;
  }
  return snapshot;
}

}  // namespace pelmora::proxy
