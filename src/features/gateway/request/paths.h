#pragma once

#include <string_view>

namespace pelmora::gateway {

/// What a request asks for. The end of its path tells, whatever slashes follow.
enum class Endpoint {
  // Model turns.
  Responses,
  Compact,
  // Tool calls that a turn triggers.
  ImageGeneration,
  ImageEdit,
  Search,
  /// The API of a client that the gateway does not serve.
  Unsupported,
  Other,
};

Endpoint endpoint_of(std::string_view path);

constexpr bool is_model_turn(Endpoint endpoint) {
  return endpoint == Endpoint::Responses || endpoint == Endpoint::Compact;
}
constexpr bool is_image_call(Endpoint endpoint) {
  return endpoint == Endpoint::ImageGeneration || endpoint == Endpoint::ImageEdit;
}
constexpr bool is_tool_call(Endpoint endpoint) {
  return is_image_call(endpoint) || endpoint == Endpoint::Search;
}
/// Only these can name a catalog route by their model.
constexpr bool is_routable(Endpoint endpoint) {
  return is_model_turn(endpoint) || is_tool_call(endpoint);
}

/// Whether `path` lies below "/v1/", and stays there however its dots and escapes are read. It is
/// appended to the upstream's base and goes out with the upstream's key.
bool is_api_path(std::string_view path);

}  // namespace pelmora::gateway
