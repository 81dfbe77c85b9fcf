#include "features/accounts/image_edit_form.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "core/base/encoding.h"
#include "core/base/utf8.h"
#include "core/json/json.h"

namespace pelmora::accounts {
namespace {

constexpr std::string_view kDuplicateMask = "图片请求存在重复蒙版。";
constexpr std::string_view kBadParameter = "图片参数格式不正确。";
constexpr std::string_view kBadImageList = "图片列表格式不正确。";

bool is_image_field(std::string_view name) {
  return name == "image" || name == "images" || name == "image[]" || name == "images[]";
}

/// An optional "+" and digits only, up to 2^32 - 1.
std::optional<std::uint32_t> read_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Result<json::Value> text_value(std::string_view name, std::string_view text) {
  if (name == "n" || name == "partial_images" || name == "output_compression") {
    const auto count = read_count(text);
    if (!count) return fail(std::string(kBadParameter));
    return json::Value(*count);
  }
  if (name == "stream") {
    if (text == "true") return json::Value(true);
    if (text == "false") return json::Value(false);
    return fail(std::string(kBadParameter));
  }
  if (name == "images") return or_fail(json::parse(text), std::string(kBadImageList));
  return json::Value(text);
}

}  // namespace

Result<json::Value> image_edit_body(const gateway::MultipartForm& form) {
  json::Object body;
  json::Array images;
  for (const gateway::MultipartPart& part : form.parts) {
    if (part.file_name) {
      json::Value image(json::Object{
          {"image_url",
           fmt::format("data:{};base64,{}", part.content_type.value_or("application/octet-stream"),
                       encode_base64(part.data))}});
      if (part.name == "mask") {
        if (!body.try_emplace("mask", std::move(image)).second)
          return fail(std::string(kDuplicateMask));
      } else if (is_image_field(part.name)) {
        images.push_back(std::move(image));
      } else {
        return fail("图片请求包含无法识别的文件字段。");
      }
      continue;
    }
    if (!is_valid_utf8(part.data)) return fail("图片请求的文字编码不正确。");
    if (part.name == "mask[file_id]" || part.name == "mask[image_url]") {
      const std::string key = part.name == "mask[file_id]" ? "file_id" : "image_url";
      json::Value mask(json::Object{{key, std::string(part.data)}});
      if (!body.try_emplace("mask", std::move(mask)).second)
        return fail(std::string(kDuplicateMask));
      continue;
    }
    json::Value value = TRY(text_value(part.name, part.data));
    if (!body.try_emplace(part.name, std::move(value)).second) {
      return fail("图片请求存在重复参数。");
    }
  }
  if (!images.empty()) {
    const auto given = body.find("images");
    if (given == body.end()) {
      body.emplace("images", std::move(images));
    } else if (json::Array* list = given->second.as_array()) {
      for (json::Value& image : images) list->push_back(std::move(image));
    } else {
      return fail(std::string(kBadImageList));
    }
  }
  return json::Value(std::move(body));
}

}  // namespace pelmora::accounts
