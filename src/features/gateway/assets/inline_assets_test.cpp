/*
 * Checks how assets carried inside a request body are found, decoded and replaced by URLs, and how
 * long an uploaded URL stays usable. Each step is tested alone on literal JSON: collecting yields
 * paths and kinds, decoding takes one item with its kind and a byte budget, and rewriting changes
 * an item in place. The URLs are plain strings made up here, so nothing is uploaded, and the cache
 * is handed its clock as a number.
 */
#include "features/gateway/assets/inline_assets.h"

#include "core/base/encoding.h"
#include "core/crypto/digest.h"
#include "core/json/json.h"
#include "features/gateway/assets/asset_uploads.h"
#include "support/expect.h"

namespace pelmora::gateway {
namespace {

// 14 bytes, which Base64 turns into 20 characters ending in one "=". The decoding test relies on
// this size for its budgets.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

json::Value parse(std::string_view text) {
  return must(json::parse(text));
}

// Renders each location as its path and the number of its kind, such as ".input[0].content[1] 0",
// so that a whole result compares as a list of strings. The path starts with "input" because the
// search is handed body["input"], while the paths count from the root of the body.
std::vector<std::string> found_in(const json::Value& body) {
  std::vector<AssetLocation> locations;
  std::vector<PathSegment> path{std::string("input")};
  collect_asset_locations(body["input"], path, locations);
  std::vector<std::string> found;
  for (const AssetLocation& location : locations) {
    std::string text;
    for (const PathSegment& segment : location.path) {
      text += std::holds_alternative<std::string>(segment)
                  ? "." + std::get<std::string>(segment)
                  : "[" + std::to_string(std::get<std::size_t>(segment)) + "]";
    }
    found.push_back(text + " " + std::to_string(static_cast<int>(location.kind)));
  }
  return found;
}

// Each asset stands beside near misses: a data URL quoted in ordinary text, an https URL, a media
// type in capitals (content[3]) and a .gz file are all passed over. The generated image is listed
// once, as kind 1, and the image nested in it is not listed separately.
TEST(InlineAssets, FindsEachAssetOnceInDocumentOrder) {
  const std::string png = encode_base64(kPng);
  const json::Value body = parse(R"({"input":[
    {"type":"message","content":[
      {"type":"input_text","text":"\"data:image/png;base64,xx\""},
      {"type":"input_image","image_url":"data:image/png;base64,)" +
                                 png + R"("},
      {"type":"image_url","image_url":{"url":"https://example.com/a.png"}},
      {"type":"input_image","image_url":"data:image/PNG;base64,)" +
                                 png + R"("},
      {"type":"image_url","image_url":{"url":"data:image/jpg;base64,)" +
                                 png + R"("}}]},
    {"type":"image_generation_call","result":"abc",
     "inner":{"type":"input_image","image_url":"data:image/png;base64,)" +
                                 png + R"("}},
    {"type":"input_file","filename":"notes.TXT","file_data":"data:text/plain;base64,aGk="},
    {"type":"input_file","filename":"a.tar.gz","file_data":"data:application/gzip;base64,aGk="}]})");
  EXPECT_TRUE(request_has_inline_assets(json::to_text(body)));
  EXPECT_THAT(found_in(body),
              testing::ElementsAre(".input[0].content[1] 0", ".input[0].content[4] 0",
                                   ".input[1] 1", ".input[2] 2"));
  // A data URL in the middle of a string does not count, nor does a key that merely begins with
  // "file_data".
  EXPECT_FALSE(request_has_inline_assets(R"({"input":"see data:image/png","file_data_x":1})"));
}

// The extension is what follows the last dot, in lower case: "notes.TXT" gives "txt", while
// "a.tar.gz" gives "gz", which is not accepted. A name without a dot, or with nothing after it, is
// refused whatever its data. The data URL needs a media type, though "x" will do, and a payload
// that is not empty.
TEST(InlineAssets, AcceptsFilesByTheirExtensionAndDataUrl) {
  const struct {
    const char* filename;
    const char* file_data;
    std::optional<std::string> extension;
  } cases[] = {
      {"notes.TXT", "data:text/plain;base64,aGk=", "txt"},
      {"Makefile.properties", "data:x;base64,aGk=", "properties"},
      {"a.tar.gz", "data:application/gzip;base64,aGk=", std::nullopt},
      {"README", "data:text/plain;base64,aGk=", std::nullopt},
      {"notes.", "data:text/plain;base64,aGk=", std::nullopt},
      {"photo.png", "data:image/png;base64,aGk=", std::nullopt},
      {"notes.txt", "data:;base64,aGk=", std::nullopt},
      {"notes.txt", "data:text/plain;base64,", std::nullopt},
      {"notes.txt", "text/plain;base64,aGk=", std::nullopt},
  };
  for (const auto& c : cases) {
    const json::Value item =
        json::Object{{"type", "input_file"}, {"filename", c.filename}, {"file_data", c.file_data}};
    const auto payload = input_file_payload(item);
    // Reduces the payload to its extension, so that a refused file and an accepted one compare in
    // a single expectation.
    EXPECT_EQ(payload ? std::optional(payload->extension) : std::nullopt, c.extension)
        << c.filename << " " << c.file_data;
  }
}

TEST(InlineAssets, DecodesOnlyStrictBase64WithinTheBudget) {
  const std::string png = encode_base64(kPng);
  const auto image = [](std::string url) {
    return json::Value(json::Object{{"type", "input_image"}, {"image_url", std::move(url)}});
  };
  // The budget equals the decoded size exactly, so the limit is inclusive.
  const auto decoded =
      decode_inline_asset(image("data:image/png;base64," + png), AssetKind::ImagePart, kPng.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bytes, kPng);
  EXPECT_EQ(decoded->format, "png");
  // The digest is that of the Base64 text, not of the decoded bytes.
  EXPECT_EQ(decoded->md5_hex, crypto::md5_hex(png));

  // The base64 text of 15 bytes is too long for a budget of 12.
  EXPECT_FALSE(
      decode_inline_asset(image("data:image/png;base64," + png), AssetKind::ImagePart, 12));
  // The line break inside the payload is what strict decoding refuses; the budget of 100 is ample.
  EXPECT_FALSE(
      decode_inline_asset(image("data:image/png;base64,iVBO\nRw=="), AssetKind::ImagePart, 100));
  EXPECT_FALSE(decode_inline_asset(image("data:image/png;base64,"), AssetKind::ImagePart, 100));

  // A generated image is bare Base64 with no media type, so its format has to come from its first
  // bytes: "RIFF", four bytes of any value and "WEBP" give "webp", and FF D8 FF gives "jpeg".
  // Bytes that match no known format are refused.
  const auto generated = [](std::string_view bytes) {
    return json::Value(
        json::Object{{"type", "image_generation_call"}, {"result", encode_base64(bytes)}});
  };
  EXPECT_EQ(
      decode_inline_asset(generated("RIFF1234WEBPxx"), AssetKind::GeneratedImage, 100)->format,
      "webp");
  EXPECT_EQ(decode_inline_asset(generated("\xff\xd8\xff"), AssetKind::GeneratedImage, 100)->format,
            "jpeg");
  EXPECT_FALSE(decode_inline_asset(generated("BM bitmap"), AssetKind::GeneratedImage, 100));
}

// An image part keeps its other members, here "detail", and a file item swaps "file_data" and
// "filename" for "file_url". A generated image becomes a user message instead, with its revised
// prompt trimmed; a blank prompt is left out along with the words that introduce it.
TEST(InlineAssets, PutsTheUrlWhereTheDataWas) {
  json::Value body = parse(R"({"a":[
    {"type":"image_url","image_url":{"url":"data:image/png;base64,AA==","detail":"low"}},
    {"type":"input_file","filename":"a.txt","file_data":"data:t;base64,AA==","keep":1},
    {"type":"image_generation_call","id":"ig_1","result":"AA==","revised_prompt":"  a cat \n"},
    {"type":"image_generation_call","result":"AA==","revised_prompt":"   "}]})");
  // Refers into the body, so the rewrites below show up when the whole body is written out.
  json::Array& items = *body.find("a")->as_array();
  rewrite_asset_item(items[0], AssetKind::ImagePart, "u0");
  rewrite_asset_item(items[1], AssetKind::InputFile, "u1");
  rewrite_asset_item(items[2], AssetKind::GeneratedImage, "u2");
  rewrite_asset_item(items[3], AssetKind::GeneratedImage, "u3");
  // Members are written in alphabetical order, not in the order they were read, which is why
  // "type" comes last here.
  EXPECT_EQ(
      json::to_text(body),
      R"({"a":[{"image_url":{"detail":"low","url":"u0"},"type":"image_url"},)"
      R"({"file_url":"u1","keep":1,"type":"input_file"},)"
      R"({"content":[{"text":"Image generated earlier in this conversation. The image-generation tool's revised prompt was:\na cat","type":"input_text"},{"detail":"auto","image_url":"u2","type":"input_image"}],"role":"user","type":"message"},)"
      R"({"content":[{"text":"Image generated earlier in this conversation.","type":"input_text"},{"detail":"auto","image_url":"u3","type":"input_image"}],"role":"user","type":"message"}]})");
}

// The date is the number between the last underscore and the file extension, in milliseconds.
// Without a number there, or with one too large for 64 bits, the URL is dated at the time passed
// in.
TEST(UploadCache, DatesEachUrlAndKeepsItForTwentyThreeAndAHalfHours) {
  constexpr std::uint64_t kNow = 1'000'000'000'000;
  const struct {
    const char* url;
    std::uint64_t date;
  } cases[] = {
      {"https://cdn/x/img_1767225600000.png", 1767225600000},
      {"https://cdn/x/img_+42", 42},
      {"https://cdn/x/img_12a.png", kNow},
      {"https://cdn/x/no-underscore", kNow},
      {"https://cdn/x/img_", kNow},
      {"https://cdn/x/img_99999999999999999999", kNow},
  };
  for (const auto& c : cases) EXPECT_EQ(upload_url_timestamp(c.url, kNow), c.date) << c.url;

  UploadCache cache;
  cache.store("k", {.url = "u", .uploaded_bytes = 3, .created_ms = kNow}, kNow);
  // 23.5 hours are 84,600,000 ms. An entry is fresh while its age is below that, so this is its
  // last usable millisecond.
  constexpr std::uint64_t kLastFresh = kNow + 84'600'000 - 1;
  EXPECT_EQ(cache.lookup("k", kLastFresh)->url, "u");
  EXPECT_FALSE(cache.lookup("k", kLastFresh + 1));
  // Dated ahead of the clock: fresh until 23.5 hours after that date.
  cache.store("ahead", {.url = "a", .created_ms = kNow + 1000}, kNow);
  // The times are unsigned, so a plain "now minus date" would wrap round to a huge age here and
  // make the entry look stale.
  EXPECT_TRUE(cache.lookup("ahead", kNow));
}

}  // namespace
}  // namespace pelmora::gateway
