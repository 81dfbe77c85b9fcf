#pragma once

#include <string_view>

namespace pelmora::net {

/// Whether a key may be sent to this address: "https://" to anywhere, "http://" only to localhost
/// or 127.0.0.1. White space around it is ignored; the scheme must be in lower case.
bool is_allowed_upstream_url(std::string_view text);

}  // namespace pelmora::net
