#pragma once

#include <string_view>

#include "core/net/url.h"

namespace pelmora::proxy {

/// Whether a NO_PROXY list names the target's host. Entries are separated by "," and trimmed.
/// "*" names every host; an IP address or a CIDR range names the IP hosts inside it; any other
/// entry names, in any letter case, the host that equals it (without a leading "."), and the
/// hosts below it.
bool no_proxy_matches(std::string_view list, const net::Url& target);

}  // namespace pelmora::proxy
