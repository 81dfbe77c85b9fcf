#pragma once

// Finds where values begin and end in text that is known to be valid JSON, so that an edit can
// splice it and leave every other byte alone.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::workbuddy {

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::size_t skip_blanks(const std::string& text, std::size_t at);

/// The elements of the array or the values of the object that opens at `open`, and where it
/// closes. For an object, `keys` gets the member names.
std::vector<Span> children(const std::string& text, std::size_t open, std::size_t& close,
                           std::vector<std::string>* keys = nullptr);

/// The value of the top-level object's member `key`; of repeated keys, the last.
std::optional<Span> member(const std::string& text, std::string_view key);

}  // namespace pelmora::workbuddy
