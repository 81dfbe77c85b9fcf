#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pelmora::net {

/// An absolute URL, normalised as the WHATWG URL Standard says: scheme and host in lower case, the
/// host in ASCII, IP addresses in their one spelling, no default port, no dot segments. The parts
/// stay percent-encoded. `HttpClient` connects to exactly the host that `host()` reports, so an
/// address that was judged here cannot turn into another on its way out.
///
/// It differs from the standard in that the host of any scheme is normalised (`socks5://0x7f.1`),
/// a host that libcurl would refuse is refused here, and `file:` has no rules of its own.
class Url {
 public:
  /// A placeholder without scheme or host. No request can be sent to it.
  Url() = default;

  static Result<Url> parse(std::string_view text);

  /// Resolves `reference` against this URL, as a browser does with a link.
  Result<Url> join(std::string_view reference) const;

  /// The whole URL, user name and password included.
  std::string text() const;
  /// `https://example.com:8443`, or "null" for a scheme that has no origin.
  std::string origin() const;
  /// `example.com:8443`, without a default port.
  std::string host_and_port() const;
  /// The path and the query: what an HTTP request line holds.
  std::string target() const;

  const std::string& scheme() const { return scheme_; }
  /// Empty when absent, like the password.
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  /// Empty when absent. An IPv6 address has its brackets.
  const std::string& host() const { return host_; }
  /// The host as a resolver takes it: an IPv6 address without its brackets.
  std::string bare_host() const;
  /// None when the URL names no port, or the default of its scheme.
  std::optional<std::uint16_t> port() const { return port_; }
  std::optional<std::uint16_t> port_or_default() const;
  const std::string& path() const { return path_; }
  /// Without the `?`. Empty for `/a?`, none for `/a`; the fragment likewise.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  bool is_http() const { return scheme_ == "http" || scheme_ == "https"; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }
  /// The octets of a host that is an IPv4 address.
  std::optional<std::array<std::uint8_t, 4>> ipv4() const;
  bool is_ipv6() const { return host_.starts_with('['); }
  /// True for `localhost`, names below it, 127.0.0.0/8 and `[::1]`.
  bool is_loopback() const;

  /// This URL with the scheme, host and port of `other`.
  [[nodiscard]] Url with_origin(const Url& other) const;
  /// Escapes what a path cannot hold and resolves dot segments.
  [[nodiscard]] Url with_path(std::string_view path) const;
  /// Escapes what a query cannot hold; `form_encode` makes one from pairs.
  [[nodiscard]] Url with_query(std::optional<std::string_view> query) const;
  [[nodiscard]] Url without_fragment() const;
  [[nodiscard]] Url without_credentials() const;

  bool operator==(const Url&) const = default;

 private:
  static Result<Url> resolve(std::string_view text, const Url* base);
  Result<> set_location(std::string_view location);
  Result<> set_relative_location(std::string_view location);
  Result<> set_authority(std::string_view authority);
  void set_path(std::string_view path);
  void set_query(std::optional<std::string_view> query);
  /// The schemes for which the standard has rules of their own: those with a default port.
  bool is_special() const;
  bool has_opaque_path() const { return !has_authority_ && !path_.starts_with('/'); }

  std::string scheme_;
  bool has_authority_ = false;
  std::string username_;
  std::string password_;
  std::string host_;
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace pelmora::net
