#pragma once

#include <optional>
#include <string_view>

#include "core/net/headers.h"

namespace pelmora::net {

/// Whether a value is all printable ASCII and tabs, the only header text of known encoding.
bool is_header_text(std::string_view value);

/// The first value of that name, if it is all printable ASCII and tabs. Any other is in no known
/// encoding, and counts as absent.
std::optional<std::string_view> header_text(const Headers& headers, std::string_view name);

/// Whether "content-type" names this media type, in any case and with any parameters.
bool has_media_type(const Headers& headers, std::string_view media_type);

}  // namespace pelmora::net
