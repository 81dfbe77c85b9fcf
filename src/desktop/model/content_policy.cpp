#include "desktop/model/content_policy.h"

#include <fmt/core.h>

#include "core/base/text.h"

namespace pelmora::desktop {

std::string content_policy(const Product& product, PlainLoopback plain_loopback) {
  return fmt::format(
      "default-src 'self'; "
      "img-src 'self' data: blob: {}; "
      "style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; "
      "connect-src 'self' {}{} ws://127.0.0.1:* ws://localhost:*; "
      "object-src 'none'; "
      "base-uri 'self'",
      join(product.page_sources.images, " "), join(product.page_sources.connections, " "),
      plain_loopback == PlainLoopback::Allowed ? " http://localhost:* http://127.0.0.1:*" : "");
}

}  // namespace pelmora::desktop
