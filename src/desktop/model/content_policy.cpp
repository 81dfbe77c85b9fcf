#include "desktop/model/content_policy.h"

#include <fmt/core.h>

#include "core/base/text.h"

namespace pelmora::desktop {

std::string content_policy(const Product& product, PlainLoopback plain_loopback) {
  return fmt::format(
      "default-src 'self'; "
      "img-src 'self' data: blob: {images}; "
      "style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; "
      "connect-src 'self' https://{web} https://www.{web} https://{relay} https://*.{relay} "
      "wss://{web} wss://{relay} wss://*.{relay}{plain} ws://127.0.0.1:* ws://localhost:*; "
      "object-src 'none'; "
      "base-uri 'self'",
      fmt::arg("images", join(product.image_origins, " ")),
      fmt::arg("web", product.service.web_domain), fmt::arg("relay", product.service.relay_domain),
      fmt::arg("plain", plain_loopback == PlainLoopback::Allowed
                            ? " http://localhost:* http://127.0.0.1:*"
                            : ""));
}

}  // namespace pelmora::desktop
