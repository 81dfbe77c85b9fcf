/*
 * Sorts request paths by how they end, and tells whether a path stays below "/v1/" once its
 * escapes are decoded.
 */
#include "features/gateway/request/paths.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/base/text.h"
#include "core/net/percent_encoding.h"

namespace pelmora::gateway {
namespace {

// The order is free, as no ending is the tail of another: "/v1/responses/compact" does not end
// with "/responses".
constexpr std::pair<std::string_view, Endpoint> kEndings[] = {
    {"/responses", Endpoint::Responses},
    {"/responses/compact", Endpoint::Compact},
    {"/images/generations", Endpoint::ImageGeneration},
    {"/images/edits", Endpoint::ImageEdit},
    {"/alpha/search", Endpoint::Search},
    {"/messages", Endpoint::Unsupported},
    {"/chat/completions", Endpoint::Unsupported},
};

bool has_dot_segment(std::string_view path) {
  std::string plain = net::percent_decode(path);
  // To a URL parser these end a segment too.
  std::ranges::replace_if(plain, [](char c) { return c == '\\' || c == '#'; }, '/');
  // Lets a dot segment at the very end match too: "/v1/%2e%2e" decodes to "/v1/.." and is found as
  // "/../".
  plain += '/';
  return plain.contains("/./") || plain.contains("/../");
}

}  // namespace

Endpoint endpoint_of(std::string_view path) {
  path = trim_end(path, "/");
  for (const auto& [ending, endpoint] : kEndings) {
    if (path.ends_with(ending)) return endpoint;
  }
  return Endpoint::Other;
}

bool is_api_path(std::string_view path) {
  const auto rest = strip_prefix(path, "/v1/");
  return rest && !rest->empty() && !has_dot_segment(path);
}

}  // namespace pelmora::gateway
