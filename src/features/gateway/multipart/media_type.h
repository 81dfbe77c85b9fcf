#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora::gateway {

/// A media type such as `multipart/form-data; boundary="x y"`, or a header value of the same shape
/// such as `form-data; name="image"`, where `subtype` is empty.
struct MediaType {
  /// In lower case.
  std::string type;
  std::string subtype;
  /// Names in lower case, values unquoted, in the order given.
  std::vector<std::pair<std::string, std::string>> parameters;

  std::optional<std::string_view> parameter(std::string_view name) const;
  /// As a header value again, with values quoted where they must be.
  std::string text() const;
};

/// None unless `text` is "type/subtype" followed by parameters.
std::optional<MediaType> parse_media_type(std::string_view text);
/// None unless `text` is one token followed by parameters, as in Content-Disposition.
std::optional<MediaType> parse_disposition(std::string_view text);

}  // namespace pelmora::gateway
