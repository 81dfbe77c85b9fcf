#include "core/net/upstream_url.h"

#include "core/base/text.h"
#include "core/net/url.h"

namespace pelmora::net {
namespace {

bool is_loopback_name(std::string_view host) {
  const std::string lower = to_ascii_lower(host);
  return lower == "localhost" || lower == "127.0.0.1";
}

/// The host as a client that knows no backslash reads it: up to the first "/", "?" or "#", after
/// the last "@" and before the first ":". Our own client reads it so.
std::string_view plain_host(std::string_view rest) {
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return trim(host.substr(0, host.find(':')));
}

}  // namespace

bool is_allowed_upstream_url(std::string_view text) {
  text = trim(text);
  if (const auto rest = strip_prefix(text, "https://")) {
    return !rest->empty() && !rest->starts_with('/');
  }
  const auto rest = strip_prefix(text, "http://");
  if (!rest || !is_loopback_name(plain_host(*rest))) return false;
  // A browser-style parser, as Codex has, takes a backslash for a slash: "http://a\@localhost/"
  // leads it to a. The key goes in the clear only where both readings stay on this machine.
  const auto url = Url::parse(text);
  return url && is_loopback_name(url->host());
}

}  // namespace pelmora::net
