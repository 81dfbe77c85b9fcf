#pragma once

#include <optional>
#include <string>
#include <string_view>

// Each gives the new body, or none to leave it as it is. Their time grows with the body, so they
// run off the event loops.

namespace pelmora::gateway {

/// None unless the body is a JSON object whose "model" is a text.
std::optional<std::string> rewrite_body_model(std::string_view body, std::string_view model);

/// None unless it gets shorter.
std::optional<std::string> compress_zstd(std::string_view body);

}  // namespace pelmora::gateway
