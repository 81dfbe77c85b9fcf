#include "features/gateway/upstream/body_edits.h"

#include <zstd.h>

#include "core/json/json.h"

namespace pelmora::gateway {
namespace {

constexpr int kZstdLevel = 3;

}  // namespace

std::optional<std::string> rewrite_body_model(std::string_view body, std::string_view model) {
  auto document = json::parse(body);
  json::Value* member = document ? document->find("model") : nullptr;
  if (!member || !member->as_string()) return std::nullopt;
  *member = model;
  return json::to_text(*document);
}

std::optional<std::string> compress_zstd(std::string_view body) {
  std::string packed;
  // Unlike `resize`, this leaves alone the pages that the output never reaches.
  packed.resize_and_overwrite(ZSTD_compressBound(body.size()), [&](char* out, std::size_t room) {
    const std::size_t size = ZSTD_compress(out, room, body.data(), body.size(), kZstdLevel);
    return ZSTD_isError(size) ? 0 : size;
  });
  if (packed.empty() || packed.size() >= body.size()) return std::nullopt;
  return packed;
}

}  // namespace pelmora::gateway
