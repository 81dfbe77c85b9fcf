#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pelmora::net {

/// The one spelling of a URL's host: a lower-case ASCII name, a dotted-decimal IPv4 address or a
/// compressed IPv6 address in brackets. libcurl reads the result as the same host.
Result<std::string> normalize_host(std::string_view host);

}  // namespace pelmora::net
