#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/net/client_request.h"
#include "core/net/headers.h"

namespace pelmora::gateway {

/// One field of a form.
struct MultipartPart {
  std::string name;
  /// Only a file has one.
  std::optional<std::string> file_name;
  /// The part's own, when it is a valid media type.
  std::optional<std::string> content_type;
  /// Inside the form's body.
  std::string_view data;
};

/// A multipart/form-data body, read. It shares the body that its parts lie in.
struct MultipartForm {
  static constexpr std::size_t kMaxSize = 64 * 1024 * 1024;
  static constexpr std::size_t kMaxParts = 256;
  static constexpr std::size_t kMaxTextSize = 1024 * 1024;
  static constexpr std::size_t kMaxBoundarySize = 200;

  std::vector<MultipartPart> parts;
  std::string boundary;
  net::SharedBytes body;
};

/// Whether "content-type" says multipart/form-data.
bool is_multipart_request(const net::Headers& headers);

/// Reads any form, within the limits above. The failure's text is for the user; a body that breaks
/// off, is malformed or is too large all read "图片请求未完整传输。".
Result<MultipartForm> parse_image_edit_multipart(const net::Headers& headers,
                                                 net::SharedBytes body);

/// For a name or file name inside the quotes of a part's header.
std::string escape_multipart_header_value(std::string_view text);

/// The form written again with its boundary, its parts in order, and `model` as the data of every
/// part named "model".
std::string rebuild_multipart_form(const MultipartForm& form, std::string_view model);

}  // namespace pelmora::gateway
