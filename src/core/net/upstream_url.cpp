#include "core/net/upstream_url.h"

#include "core/base/text.h"
#include "core/net/url.h"

namespace pelmora::net {

bool is_allowed_upstream_url(std::string_view text) {
  text = trim(text);
  if (const auto rest = strip_prefix(text, "https://")) {
    return !rest->empty() && !rest->starts_with('/');
  }
  if (!text.starts_with("http://")) return false;
  const auto url = Url::parse(text);
  return url && (url->host() == "localhost" || url->host() == "127.0.0.1");
}

}  // namespace pelmora::net
