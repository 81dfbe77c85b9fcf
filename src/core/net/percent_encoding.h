#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora::net {

/// Escapes everything but letters, digits and `-._~`, so the result is safe in any part of a URL.
std::string percent_encode(std::string_view text);

/// Escapes controls, bytes beyond ASCII and the characters of `reserved`.
std::string percent_encode(std::string_view text, std::string_view reserved);

/// A `%` without two hex digits stays as it is. The result need not be UTF-8.
std::string percent_decode(std::string_view text);

/// The name and value pairs of a query or of an `application/x-www-form-urlencoded` body.
using FormFields = std::vector<std::pair<std::string, std::string>>;

std::string form_encode(const FormFields& fields);

/// Keeps order and repeated names. Bytes that are not UTF-8 become U+FFFD.
FormFields form_decode(std::string_view text);

}  // namespace pelmora::net
