// Inline assets of turns through the whole gateway, uploaded to a scripted service.

#include <fmt/core.h>

#include "core/base/encoding.h"
#include "core/crypto/digest.h"
#include "features/gateway/testing/gateway_fixture.h"

namespace pelmora::gateway {
namespace {

// Twelve bytes: the eight of the PNG signature and four letters. There is no picture behind them,
// and the tests expect them to be uploaded unchanged.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "tiny";

// An "input_image" item, which keeps its data URL directly in "image_url".
std::string image_part(std::string_view bytes) {
  return R"({"type":"input_image","image_url":"data:image/png;base64,)" + encode_base64(bytes) +
         R"("})";
}

class AssetUploadsTest : public GatewayFixture {
 protected:
  /// The service presigns with `presign_status`, in turn, and stores every upload.
  void serve_uploads(std::vector<int> presign_status = {}) {
    // The handler keeps its own copy of the statuses, as it is called after this function has
    // returned. Presign requests beyond the list get 200.
    service.reply_by([this, presign_status](const net::RecordedRequest& request) {
      if (request.path == "/api/relay/presign-image") {
        const std::size_t index = presigns_++;
        const int status = index < presign_status.size() ? presign_status[index] : 200;
        if (status != 200) return Reply::json("{}", status);
        // Adding the index to the time makes each URL distinct and still leaves a number after "_"
        // that reads as its creation time.
        return Reply::json(fmt::format(
            R"({{"putUrl":"{}","getUrl":"https://cdn.example/a/img_{}.png","putHeaders":{{"x-up":"{}"}}}})",
            service.url("/store"), unix_millis(clock.now()) + index, index));
      }
      // Answers the PUT to "/store" as well as the model request.
      return Reply::json("{}");
    });
  }

  /// The service's requests after its capabilities, by path.
  std::vector<std::string> service_paths() const {
    // Starts at 1 because request 0 asks for the capabilities.
    std::vector<std::string> paths;
    const auto all = service.requests();
    for (std::size_t at = 1; at < all.size(); ++at) paths.push_back(all[at].path);
    return paths;
  }

  // Counts presign requests, refused ones included, over the whole test.
  std::atomic<std::size_t> presigns_ = 0;
};

// Two turns with the same image twice make four items but one presign request and one PUT. The
// second item of the first turn already finds the URL in the cache.
TEST_F(AssetUploadsTest, UploadsAnImageOnceForEveryTurnThatResendsIt) {
  start(R"({"imagePresign":true})");
  serve_uploads();
  const std::string body = R"({"model":"m", "input":[{"type":"message","content":[)" +
                           image_part(kPng) + "," + image_part(kPng) + "]}]}";
  EXPECT_EQ(post("/v1/responses", body).status, 200);
  EXPECT_EQ(post("/v1/responses", body).status, 200);

  EXPECT_THAT(service_paths(), testing::ElementsAre("/api/relay/presign-image", "/store",
                                                    "/v1/responses", "/v1/responses"));
  const auto presign = service.request(1);
  EXPECT_EQ(presign.headers.get("authorization"), "Bearer service-key");
  // Size and digest are those of the decoded bytes, not of the base64 text in the turn.
  EXPECT_EQ(presign.body, fmt::format(R"({{"bytes":{},"ext":"png","kind":"image","md5":"{}"}})",
                                      kPng.size(), crypto::md5_hex(kPng)));
  const auto put = service.request(2);
  EXPECT_EQ(put.method, "PUT");
  EXPECT_EQ(put.body, kPng);
  EXPECT_EQ(put.headers.get("x-up"), "0");

  // The first presign has index 0, so its URL carries the clock's time itself.
  const std::string url = fmt::format("https://cdn.example/a/img_{}.png", unix_millis(clock.now()));
  // The body is written anew after a replacement: "input" now comes before "model", and the space
  // after the comma is gone.
  const std::string sent = fmt::format(
      R"({{"input":[{{"content":[{{"image_url":"{0}","type":"input_image"}},)"
      R"({{"image_url":"{0}","type":"input_image"}}],"type":"message"}}],"model":"m"}})",
      url);
  EXPECT_EQ(service.request(3).body, sent);
  EXPECT_EQ(service.request(4).body, sent);
  // The second turn uploads nothing, yet reports both replaced items and 2 * 12 = 24 bytes, taken
  // from the decoded sizes and the cache entry.
  const json::Value end = end_event(1);
  EXPECT_EQ(end["images"], 2);
  EXPECT_EQ(end["assetBytes"], 2 * kPng.size());
  EXPECT_EQ(end["assetBytesAfter"], 2 * kPng.size());
  EXPECT_FALSE(end["assetsMs"].is_null());
  // A count of zero is reported as null.
  EXPECT_TRUE(end["files"].is_null());
  const auto phases = events_of_kind("phase");
  EXPECT_TRUE(std::ranges::any_of(
      phases, [](const json::Value& phase) { return phase["phase"] == "processing_assets"; }));
}

// The first image's presign fails with 500 and is skipped, the second goes up, the third meets
// 429, and the fourth is never asked for.
TEST_F(AssetUploadsTest, LeavesInlineWhatCannotGoUpAndStopsWhenRateLimited) {
  start(R"({"imagePresign":true})");
  serve_uploads({500, 200, 429});
  std::string parts;
  // A different last letter gives each image its own digest, so that none is answered from the
  // cache.
  for (char c : std::string("abcd")) parts += (parts.empty() ? "" : ",") + image_part(kPng + c);
  EXPECT_EQ(post("/v1/responses", R"({"input":[)" + parts + "]}").status, 200);

  EXPECT_THAT(service_paths(),
              testing::ElementsAre("/api/relay/presign-image", "/api/relay/presign-image", "/store",
                                   "/api/relay/presign-image", "/v1/responses"));
  // Request 5 is the model turn, after the capabilities and the four upload requests.
  const json::Value sent = must(json::parse(service.request(5).body));
  const auto urls = sent["input"].elements();
  EXPECT_THAT(*urls[0]["image_url"].as_string(), testing::StartsWith("data:image/png;base64,"));
  // The second presign request has index 1, hence the added millisecond.
  EXPECT_EQ(urls[1]["image_url"],
            fmt::format("https://cdn.example/a/img_{}.png", unix_millis(clock.now()) + 1));
  EXPECT_THAT(*urls[2]["image_url"].as_string(), testing::StartsWith("data:image/png;base64,"));
  EXPECT_THAT(*urls[3]["image_url"].as_string(), testing::StartsWith("data:image/png;base64,"));
  EXPECT_EQ(end_event()["images"], 1);
}

// The first file takes 21 MiB and leaves 19 MiB, too little for the second with 20 MiB. The image
// stays inline for another reason: this gateway presigns files only.
TEST_F(AssetUploadsTest, UploadsFilesWithinTheBudgetOfTheirRequest) {
  start(R"({"filePresign":true})");
  serve_uploads();
  // The second file is larger than what the first leaves of the request's 40 MiB.
  const std::string file(21 * 1024 * 1024, 'f');
  const auto input_file = [&](std::string_view name, std::size_t size) {
    return R"({"type":"input_file","filename":")" + std::string(name) +
           R"(","file_data":"data:text/plain;base64,)" + encode_base64(file.substr(0, size)) +
           R"("})";
  };
  const std::string body = R"({"input":[)" + input_file("a.md", file.size()) + "," +
                           input_file("b.md", 20 * 1024 * 1024) + "," + image_part(kPng) + "]}";
  EXPECT_EQ(post("/v1/responses", body).status, 200);

  EXPECT_THAT(service_paths(),
              testing::ElementsAre("/api/relay/presign-image", "/store", "/v1/responses"));
  // `service_request` counts from the first request after the capabilities, unlike
  // `service.request` above.
  EXPECT_EQ(must(json::parse(service_request(0).body))["ext"], "md");
  const json::Value sent = must(json::parse(service_request(2).body));
  const auto items = sent["input"].elements();
  const std::string url = fmt::format("https://cdn.example/a/img_{}.png", unix_millis(clock.now()));
  // The name goes together with the data; only the type and the URL are left.
  EXPECT_EQ(items[0], json::Value(json::Object{{"file_url", url}, {"type", "input_file"}}));
  EXPECT_EQ(items[1]["filename"], "b.md");
  EXPECT_THAT(*items[2]["image_url"].as_string(), testing::StartsWith("data:image/png;base64,"));
  const json::Value end = end_event();
  EXPECT_EQ(end["files"], 1);
  EXPECT_TRUE(end["images"].is_null());
  // The file that stayed inline is not counted.
  EXPECT_EQ(end["assetBytes"], file.size());
}

TEST_F(AssetUploadsTest, SendsTheBodyAsItCameWhereNothingGoesUp) {
  // The space after "input": would be lost if the body were parsed and written again, so the
  // comparison below shows that the bytes were passed on as received.
  const std::string body = R"({"input": [)" + image_part(kPng) + "]}";
  start();  // A gateway that takes no uploads.
  service.reply(Reply::json("{}"));
  EXPECT_EQ(post("/v1/responses", body).status, 200);
  EXPECT_EQ(service_request().body, body);
  EXPECT_TRUE(end_event()["images"].is_null());
  // The stage returns before its byte search when the gateway presigns nothing, so the phase is
  // not entered even though the body holds an image.
  EXPECT_TRUE(std::ranges::none_of(events_of_kind("phase"), [](const json::Value& phase) {
    return phase["phase"] == "processing_assets";
  }));
}

}  // namespace
}  // namespace pelmora::gateway
