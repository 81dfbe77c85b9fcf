/*
 * Walks the text byte by byte and keeps the depth, string and escape state between calls, so a
 * chunk may end anywhere, even after a backslash.
 */
#include "features/gateway/usage/json_value_end.h"

namespace pelmora::gateway {

std::optional<std::size_t> JsonValueEnd::feed(std::string_view chunk) {
  if (ended_) return std::nullopt;
  for (std::size_t at = 0; at < chunk.size(); ++at) {
    const char c = chunk[at];
    if (in_string_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        in_string_ = false;
      }
    } else if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if ((c == '}' || c == ']') && depth_ > 0 && --depth_ == 0) {
      ended_ = true;
      // In {"a":"}"} the quoted bracket is passed over and the result is 9.
      return at + 1;
    }
  }
  return std::nullopt;
}

}  // namespace pelmora::gateway
