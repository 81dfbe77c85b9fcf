#include "features/gateway/multipart/multipart_form.h"

#include <algorithm>

#include "core/base/text.h"
#include "core/net/header_text.h"
#include "features/gateway/multipart/media_type.h"

namespace pelmora::gateway {
namespace {

constexpr std::string_view kFormData = "multipart/form-data";
constexpr std::string_view kCrlf = "\r\n";
/// Headers of one part: a name, a type and a little more.
constexpr std::size_t kMaxPartHeadSize = 16 * 1024;

constexpr char kNoContentType[] = "图片请求缺少格式信息。";
constexpr char kBadContentType[] = "图片请求的文件格式不正确。";
constexpr char kIncomplete[] = "图片请求未完整传输。";
constexpr char kTooManyParts[] = "图片请求的字段过多。";
constexpr char kNoName[] = "图片请求的字段无效。";
constexpr char kTextTooLarge[] = "图片请求的文字字段过大。";
constexpr char kSecondModel[] = "图片请求重复指定了模型。";

bool is_valid_boundary(std::string_view boundary) {
  if (boundary.size() > MultipartForm::kMaxBoundarySize) return false;
  // Header text is ASCII, so of the C1 controls only DEL can occur here.
  return std::ranges::none_of(boundary, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

struct PartHead {
  std::optional<std::string> name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

/// Reads the parts of a body one after the other. Every failure is a malformed or incomplete body.
class PartReader {
 public:
  PartReader(std::string_view body, std::string_view boundary)
      : body_(body), delimiter_("\r\n--" + std::string(boundary)) {}

  /// Moves to the first part. False when the body has no delimiter where it should.
  bool open() {
    // The first delimiter may stand at the very start, without the line break before it.
    const std::string_view first = std::string_view(delimiter_).substr(kCrlf.size());
    if (body_.starts_with(first)) {
      at_ = first.size();
    } else {
      const std::size_t found = body_.find(delimiter_);
      if (found == std::string_view::npos) return false;
      at_ = found + delimiter_.size();
    }
    return after_delimiter();
  }

  bool at_end() const { return ended_; }

  /// The head of the next part. Then `data` gives its content.
  std::optional<PartHead> head() {
    if (body_.substr(at_).starts_with(kCrlf)) {
      at_ += kCrlf.size();
      return PartHead{};
    }
    const std::size_t end = body_.find("\r\n\r\n", at_);
    if (end == std::string_view::npos || end - at_ > kMaxPartHeadSize) return std::nullopt;
    PartHead head;
    std::string_view lines = body_.substr(at_, end - at_);
    at_ = end + 4;
    while (!lines.empty()) {
      const std::size_t line_end = std::min(lines.find(kCrlf), lines.size());
      if (!read_header(lines.substr(0, line_end), head)) return std::nullopt;
      lines.remove_prefix(std::min(line_end + kCrlf.size(), lines.size()));
    }
    return head;
  }

  std::optional<std::string_view> data() {
    const std::size_t end = body_.find(delimiter_, at_);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view data = body_.substr(at_, end - at_);
    at_ = end + delimiter_.size();
    if (!after_delimiter()) return std::nullopt;
    return data;
  }

 private:
  /// After a delimiter: "--" ends the form, else blanks and a line break begin a part.
  bool after_delimiter() {
    const std::string_view rest = body_.substr(at_);
    if (rest.starts_with("--")) {
      ended_ = true;
      return true;
    }
    std::size_t blanks = 0;
    while (blanks < rest.size() && (rest[blanks] == ' ' || rest[blanks] == '\t')) ++blanks;
    if (!rest.substr(blanks).starts_with(kCrlf)) return false;
    at_ += blanks + kCrlf.size();
    return true;
  }

  static bool read_header(std::string_view line, PartHead& head) {
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim(line.substr(colon + 1));
    if (std::ranges::any_of(name, [](char c) { return c == ' ' || c == '\t'; })) return false;
    if (std::ranges::any_of(value, [](unsigned char c) { return c < 0x20 && c != '\t'; })) {
      return false;
    }
    if (equals_ignoring_ascii_case(name, "content-disposition")) {
      const auto disposition = parse_disposition(value);
      if (!disposition) return false;
      if (const auto field = disposition->parameter("name")) head.name = std::string(*field);
      if (const auto file = disposition->parameter("filename")) head.file_name = std::string(*file);
    } else if (equals_ignoring_ascii_case(name, "content-type")) {
      if (const auto type = parse_media_type(value)) head.content_type = type->text();
    }
    return true;
  }

  std::string_view body_;
  std::string delimiter_;
  std::size_t at_ = 0;
  bool ended_ = false;
};

}  // namespace

bool is_multipart_request(const net::Headers& headers) {
  const auto value = net::header_text(headers, "content-type");
  if (!value) return false;
  const std::string_view essence = trim(value->substr(0, value->find(';')));
  return equals_ignoring_ascii_case(essence, kFormData);
}

Result<MultipartForm> parse_image_edit_multipart(const net::Headers& headers,
                                                 net::SharedBytes body) {
  const auto value = net::header_text(headers, "content-type");
  if (!value) return fail(kNoContentType);
  const auto type = parse_media_type(*value);
  const auto boundary = type ? type->parameter("boundary") : std::nullopt;
  if (!type || type->type + '/' + type->subtype != kFormData || !boundary || boundary->empty() ||
      !is_valid_boundary(*boundary)) {
    return fail(kBadContentType);
  }

  // The limit is the whole body's, whatever lies after the form's closing delimiter.
  if (body->size() > MultipartForm::kMaxSize) return fail(kIncomplete);

  MultipartForm form{.boundary = std::string(*boundary), .body = std::move(body)};
  PartReader reader(*form.body, form.boundary);
  if (!reader.open()) return fail(kIncomplete);
  while (!reader.at_end()) {
    auto head = reader.head();
    if (!head) return fail(kIncomplete);
    if (form.parts.size() >= MultipartForm::kMaxParts) return fail(kTooManyParts);
    if (!head->name) return fail(kNoName);
    const auto data = reader.data();
    if (!data) return fail(kIncomplete);
    if (!head->file_name && data->size() > MultipartForm::kMaxTextSize) return fail(kTextTooLarge);
    if (*head->name == "model" &&
        std::ranges::any_of(form.parts, [](const auto& part) { return part.name == "model"; })) {
      return fail(kSecondModel);
    }
    form.parts.push_back({.name = std::move(*head->name),
                          .file_name = std::move(head->file_name),
                          .content_type = std::move(head->content_type),
                          .data = *data});
  }
  return form;
}

std::string escape_multipart_header_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      case '"': out += "%22"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string rebuild_multipart_form(const MultipartForm& form, std::string_view model) {
  std::string out;
  for (const MultipartPart& part : form.parts) {
    out += "--" + form.boundary + "\r\nContent-Disposition: form-data; name=\"" +
           escape_multipart_header_value(part.name) + '"';
    if (part.file_name)
      out += "; filename=\"" + escape_multipart_header_value(*part.file_name) + '"';
    if (part.content_type) out += "\r\nContent-Type: " + *part.content_type;
    out += "\r\n\r\n";
    out += part.name == "model" ? model : part.data;
    out += "\r\n";
  }
  return out + "--" + form.boundary + "--\r\n";
}

}  // namespace pelmora::gateway
