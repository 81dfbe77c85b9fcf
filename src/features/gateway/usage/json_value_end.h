#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace pelmora::gateway {

/// Finds where the first object or array of a text ends, as the text passes by in chunks, by its
/// brackets and strings alone: each byte is looked at once. For one thread.
class JsonValueEnd {
 public:
  /// The offset in `chunk` just after the value's last byte, in the chunk where it ends; none
  /// before and after.
  std::optional<std::size_t> feed(std::string_view chunk);

 private:
  std::size_t depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool ended_ = false;
};

}  // namespace pelmora::gateway
