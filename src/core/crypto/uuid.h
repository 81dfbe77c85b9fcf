#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmora::crypto {

/// A random (version 4) UUID in the hyphenated, lower-case form.
std::string random_uuid();

/// A random UUID as 32 lower-case digits without hyphens.
std::string random_uuid_simple();

/// The hyphenated, lower-case form of a UUID of any version. `text` is 32 digits of either case,
/// or the hyphenated form: bare, in braces or after "urn:uuid:".
std::optional<std::string> parse_uuid(std::string_view text);

}  // namespace pelmora::crypto
