#include "features/gateway/multipart/multipart_form.h"

#include "support/expect.h"

namespace pelmora::gateway {
namespace {

constexpr char kType[] = "multipart/form-data; boundary=XyZ";

std::string part(std::string_view name, std::string_view data, std::string_view extra = "") {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"" +
         std::string(extra) + "\r\n\r\n" + std::string(data) + "\r\n";
}

std::string form_of(const std::string& parts) {
  return parts + "--XyZ--\r\n";
}

Result<MultipartForm> parse(std::string body, std::string_view type = kType) {
  return parse_image_edit_multipart({{"content-type", std::string(type)}},
                                    std::make_shared<const std::string>(std::move(body)));
}

TEST(Multipart, TellsAFormByItsContentType) {
  EXPECT_TRUE(is_multipart_request({{"content-type", "Multipart/Form-Data; boundary=a"}}));
  EXPECT_TRUE(is_multipart_request({{"content-type", " multipart/form-data "}}));
  EXPECT_FALSE(is_multipart_request({{"content-type", "multipart/form-datax; boundary=a"}}));
  EXPECT_FALSE(is_multipart_request({{"content-type", "multipart/mixed; boundary=a"}}));
  EXPECT_FALSE(is_multipart_request({{"content-type", "multipart/form-data;\x7f"}}));
  EXPECT_FALSE(is_multipart_request({}));
}

TEST(Multipart, ReadsFilesAndTextsAsTheyStand) {
  const std::string image = std::string("\x89PNG\r\n--Xy\0Z", 12);
  const std::string body = "preamble\r\n" + part("image", image, "; filename=\"a \\\"b\\\".png\"") +
                           "Content-Type: Image/PNG\r\n" +  // Belongs to the part's data.
                           part("prompt", "a \"cat\"") +
                           "--XyZ\r\nContent-Type: text/plain; charset=utf-8\r\n"
                           "Content-Disposition: form-data; name=model\r\n\r\ngpt\r\n--XyZ--";
  const MultipartForm form = must(parse(body, R"(Multipart/Form-Data; charset=x; boundary="XyZ")"));
  EXPECT_EQ(form.boundary, "XyZ");
  ASSERT_EQ(form.parts.size(), 3u);
  EXPECT_EQ(form.parts[0].name, "image");
  EXPECT_EQ(form.parts[0].file_name, "a \"b\".png");
  EXPECT_EQ(form.parts[0].data, image + "\r\nContent-Type: Image/PNG");
  EXPECT_EQ(form.parts[1].file_name, std::nullopt);
  EXPECT_EQ(form.parts[1].data, "a \"cat\"");
  EXPECT_EQ(form.parts[2].name, "model");
  EXPECT_EQ(form.parts[2].content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(form.parts[2].data, "gpt");
}

/// A form of `size` bytes in all, its file filling what the rest leaves.
std::string form_sized(std::size_t size) {
  const auto with = [](std::size_t file) {
    return form_of(part("image", std::string(file, 'i'), "; filename=\"a\""));
  };
  return with(size - with(0).size());
}

TEST(Multipart, RefusesWhatItCannotReadWithItsReason) {
  const std::string one = form_of(part("prompt", "p"));
  std::string many_parts;
  for (int i = 0; i < 257; ++i) many_parts += part("f" + std::to_string(i), "x");
  const struct {
    std::string type;
    std::string body;
    const char* message;
  } cases[] = {
      {"", one, "图片请求缺少格式信息。"},
      {"multipart/form-data; boundary=XyZ\x7f", one, "图片请求缺少格式信息。"},
      {"text/plain; boundary=XyZ", one, "图片请求的文件格式不正确。"},
      {"multipart/form-data", one, "图片请求的文件格式不正确。"},
      {"multipart/form-data; boundary", one, "图片请求的文件格式不正确。"},
      {"multipart/form-data; boundary=\"Xy\tZ\"", one, "图片请求的文件格式不正确。"},
      {"multipart/form-data; boundary=" + std::string(201, 'b'), one, "图片请求的文件格式不正确。"},
      {kType, part("prompt", "p"), "图片请求未完整传输。"},
      {kType, "--XyZ\r\nno colon\r\n\r\nx\r\n--XyZ--", "图片请求未完整传输。"},
      {kType, "no delimiter", "图片请求未完整传输。"},
      {kType, form_of("--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n"), "图片请求的字段无效。"},
      {kType, form_of(many_parts), "图片请求的字段过多。"},
      {kType, form_of(part("prompt", std::string(1024 * 1024 + 1, 'p'))),
       "图片请求的文字字段过大。"},
      {kType, form_of(part("model", "m") + part("Model", "m") + part("model", "m")),
       "图片请求重复指定了模型。"},
      {kType, form_of(part("image", std::string(64 * 1024 * 1024, 'i'), "; filename=\"a\"")),
       "图片请求未完整传输。"},
      // Its closing delimiter lies within the limit, its last line break beyond.
      {kType, form_sized(MultipartForm::kMaxSize + 1), "图片请求未完整传输。"},
  };
  for (const auto& c : cases) {
    net::Headers headers;
    if (!c.type.empty()) headers.add("content-type", c.type);
    EXPECT_EQ(failure_of(
                  parse_image_edit_multipart(headers, std::make_shared<const std::string>(c.body))),
              c.message)
        << c.type << " | " << c.body.substr(0, 80);
  }
}

TEST(Multipart, AcceptsWhatLiesJustWithinItsLimits) {
  std::string parts;
  for (int i = 0; i < 256; ++i) parts += part("f" + std::to_string(i), "x");
  EXPECT_EQ(must(parse(form_of(parts))).parts.size(), 256u);

  const std::string text(1024 * 1024, 't');
  const std::string file(10 * 1024 * 1024, 'f');
  const MultipartForm form =
      must(parse(form_of(part("prompt", text) + part("image", file, "; filename=\"i.png\""))));
  EXPECT_EQ(form.parts.at(0).data.size(), text.size());
  EXPECT_EQ(form.parts.at(1).data.size(), file.size());
  EXPECT_EQ(must(parse(form_sized(MultipartForm::kMaxSize))).parts.size(), 1u);

  const std::string boundary(200, 'b');
  const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=m\r\n\r\n" +
                           "x\r\n--" + boundary + "--";
  EXPECT_EQ(must(parse(body, "multipart/form-data; boundary=" + boundary)).parts.size(), 1u);
}

TEST(Multipart, WritesAFormAgainWithAnotherModel) {
  const std::string body = part("image", "\x89PNG", "; filename=\"a\\\"b\\\\.png\"") +
                           part("model", "relay--img") + part("prompt", "a cat");
  const MultipartForm form = must(parse(form_of(body)));
  const std::string rebuilt = rebuild_multipart_form(form, "img");
  EXPECT_EQ(rebuilt,
            "--XyZ\r\nContent-Disposition: form-data; name=\"image\"; "
            "filename=\"a%22b\\\\.png\"\r\n\r\n\x89PNG\r\n" +
                part("model", "img") + part("prompt", "a cat") + "--XyZ--\r\n");

  const MultipartForm again = must(parse(rebuilt));
  ASSERT_EQ(again.parts.size(), 3u);
  EXPECT_EQ(again.parts[0].file_name, "a%22b\\.png");
  EXPECT_EQ(again.parts[1].data, "img");
}

TEST(Multipart, EscapesNamesForAPartsHeader) {
  EXPECT_EQ(escape_multipart_header_value("a\"b\\c\n"), "a%22b\\\\c%0A");
  EXPECT_EQ(escape_multipart_header_value("\r\n图"), "%0D%0A图");
}

}  // namespace
}  // namespace pelmora::gateway
