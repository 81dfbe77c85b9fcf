#include "core/net/url.h"

#include <algorithm>
#include <utility>

#include "core/base/text.h"
#include "core/net/percent_encoding.h"
#include "core/net/url_host.h"

// libcurl judges the host (see url_host.cpp). The rest is split here, because its URL API refuses
// spaces, keeps backslashes and escaped dot segments, and drops an empty query or fragment.

namespace pelmora::net {
namespace {

// The standard's percent-encode sets.
constexpr std::string_view kFragmentReserved = " \"<>`";
constexpr std::string_view kQueryReserved = " \"#<>";
constexpr std::string_view kSpecialQueryReserved = " \"#<>'";
constexpr std::string_view kPathReserved = " \"#<>?`{}";
constexpr std::string_view kUserInfoReserved = " \"#<>?`{}/:;=@[\\]^|";

constexpr std::uint8_t kLoopbackNetwork = 127;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

/// Drops controls and spaces at the ends, and tabs and line breaks anywhere.
std::string without_stray_space(std::string_view text) {
  const auto is_blank = [](unsigned char c) { return c <= ' '; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  std::string clean(text);
  std::erase_if(clean, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return clean;
}

/// Cuts `text` at the first `mark` and returns what followed it.
std::optional<std::string_view> take_after(std::string_view& text, char mark) {
  const auto at = text.find(mark);
  if (at == text.npos) return std::nullopt;
  return std::exchange(text, text.substr(0, at)).substr(at + 1);
}

/// Removes a leading `scheme:` from `text` and returns the scheme.
std::optional<std::string> take_scheme(std::string_view& text) {
  const auto colon = text.find(':');
  if (colon == text.npos || colon == 0) return std::nullopt;
  auto scheme = to_ascii_lower(text.substr(0, colon));
  if (!is_ascii_letter(scheme[0]) ||
      scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") != scheme.npos) {
    return std::nullopt;
  }
  text.remove_prefix(colon + 1);
  return scheme;
}

std::string with_forward_slashes(std::string_view text) {
  std::string forward(text);
  std::ranges::replace(forward, '\\', '/');
  return forward;
}

std::string without_dot_segments(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string resolved;
  bool ends_in_dots = false;
  for (const std::string_view segment : split(path, "/")) {
    const auto plain = percent_decode(segment);
    ends_in_dots = plain == "." || plain == "..";
    if (plain == ".." && !resolved.empty()) resolved.erase(resolved.rfind('/'));
    if (!ends_in_dots) resolved.append("/").append(segment);
  }
  if (ends_in_dots) resolved += '/';
  return resolved;
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  return resolve(text, nullptr);
}

Result<Url> Url::join(std::string_view reference) const {
  return resolve(reference, this);
}

Result<Url> Url::resolve(std::string_view text, const Url* base) {
  const auto clean = without_stray_space(text);
  std::string_view location = clean;
  const auto fragment = take_after(location, '#');
  const auto query = take_after(location, '?');
  const auto scheme = take_scheme(location);

  Url url;
  if (base && (!scheme || (scheme == base->scheme_ && base->is_special()))) {
    url = base->without_fragment();
    if (!location.empty()) TRY(url.set_relative_location(location));
    if (!location.empty() || query) url.set_query(query);
  } else {
    url.scheme_ = TRY(or_fail(scheme, "relative URL without a base"));
    TRY(url.set_location(location));
    url.set_query(query);
  }
  if (fragment) url.fragment_ = percent_encode(*fragment, kFragmentReserved);
  return url;
}

/// `location` is what stands between the scheme and the query.
Result<> Url::set_location(std::string_view location) {
  std::string rest(location);
  if (is_special()) {
    rest = with_forward_slashes(rest);
    rest.erase(0, rest.find_first_not_of('/'));
  } else if (rest.starts_with("//")) {
    rest.erase(0, 2);
  } else if (rest.starts_with('/')) {
    set_path(rest);
    return {};
  } else {
    path_ = percent_encode(rest, "");
    return {};
  }
  const auto path_start = std::min(rest.find('/'), rest.size());
  TRY(set_authority(std::string_view(rest).substr(0, path_start)));
  set_path(std::string_view(rest).substr(path_start));
  return {};
}

Result<> Url::set_relative_location(std::string_view location) {
  if (has_opaque_path()) return fail("relative URL with a base that has no path");
  const auto rest = is_special() ? with_forward_slashes(location) : std::string(location);
  if (rest.starts_with("//")) return set_location(rest);
  set_path(rest.starts_with('/') ? rest : path_.substr(0, path_.rfind('/') + 1) + rest);
  return {};
}

Result<> Url::set_authority(std::string_view authority) {
  has_authority_ = true;
  username_ = password_ = host_ = "";
  port_.reset();
  if (authority.empty() && !is_special()) return {};

  if (const auto at = authority.rfind('@'); at != authority.npos) {
    auto user = authority.substr(0, at);
    password_ = percent_encode(take_after(user, ':').value_or(""), kUserInfoReserved);
    username_ = percent_encode(user, kUserInfoReserved);
    authority.remove_prefix(at + 1);
  }
  const auto colon = authority.find(':', authority.starts_with('[') ? authority.find(']') : 0);
  host_ = TRY(normalize_host(authority.substr(0, colon)));
  if (colon != authority.npos && colon + 1 < authority.size()) {
    const auto port = parse_integer<std::uint16_t>(authority.substr(colon + 1));
    if (!port) return fail("invalid port number");
    if (port != default_port(scheme_)) port_ = port;
  }
  return {};
}

void Url::set_path(std::string_view path) {
  if (is_special()) {
    path_ = without_dot_segments(percent_encode(with_forward_slashes(path), kPathReserved));
  } else {
    path_ = path.empty() ? "" : without_dot_segments(percent_encode(path, kPathReserved));
  }
}

void Url::set_query(std::optional<std::string_view> query) {
  query_ = query.transform([&](std::string_view text) {
    return percent_encode(text, is_special() ? kSpecialQueryReserved : kQueryReserved);
  });
}

bool Url::is_special() const {
  return default_port(scheme_).has_value();
}

std::string Url::text() const {
  auto text = scheme_ + ':';
  if (has_authority_) {
    text += "//" + username_;
    if (!password_.empty()) text += ':' + password_;
    if (has_credentials()) text += '@';
    text += host_and_port();
  } else if (path_.starts_with("//")) {
    text += "/.";  // Or the path's first segment would be read back as a host.
  }
  text += target();
  if (fragment_) text += '#' + *fragment_;
  return text;
}

std::string Url::origin() const {
  return is_special() ? scheme_ + "://" + host_and_port() : "null";
}

std::string Url::host_and_port() const {
  return port_ ? host_ + ':' + std::to_string(*port_) : host_;
}

std::string Url::target() const {
  return query_ ? path_ + '?' + *query_ : path_;
}

std::string Url::bare_host() const {
  return is_ipv6() ? host_.substr(1, host_.size() - 2) : host_;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme_);
}

std::optional<std::array<std::uint8_t, 4>> Url::ipv4() const {
  // Asked of every request's upstream by the proxy rules, so the labels are walked in place.
  std::array<std::uint8_t, 4> octets;
  std::string_view rest = host_;
  for (std::size_t i = 0; i < octets.size(); ++i) {
    const bool last = i + 1 == octets.size();
    const std::size_t dot = last ? rest.size() : rest.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    // The last label takes the rest, so that a fifth one fails its parse at the dot.
    const auto octet = parse_integer<std::uint8_t>(rest.substr(0, dot));
    if (!octet) return std::nullopt;
    octets[i] = *octet;
    rest.remove_prefix(last ? dot : dot + 1);
  }
  return octets;
}

bool Url::is_loopback() const {
  if (const auto octets = ipv4()) return octets->front() == kLoopbackNetwork;
  return host_ == "localhost" || host_.ends_with(".localhost") || host_ == "[::1]";
}

Url Url::with_origin(const Url& other) const {
  Url url = *this;
  url.scheme_ = other.scheme_;
  url.has_authority_ = other.has_authority_;
  url.host_ = other.host_;
  url.port_ = other.port_;
  url.set_path(path_);  // An opaque path must not run into the new host.
  return url;
}

Url Url::with_path(std::string_view path) const {
  Url url = *this;
  url.set_path(path);
  return url;
}

Url Url::with_query(std::optional<std::string_view> query) const {
  Url url = *this;
  url.set_query(query);
  return url;
}

Url Url::without_fragment() const {
  Url url = *this;
  url.fragment_.reset();
  return url;
}

Url Url::without_credentials() const {
  Url url = *this;
  url.username_.clear();
  url.password_.clear();
  return url;
}

}  // namespace pelmora::net
