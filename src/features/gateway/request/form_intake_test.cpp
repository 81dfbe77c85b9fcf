// Image requests sent as forms, through the whole gateway.

#include "features/gateway/testing/gateway_fixture.h"

namespace pelmora::gateway {
namespace {

using net::Headers;

// Writes the multipart bytes by hand with the boundary "b", so a test can leave out the closing
// "--b--" and compare what is forwarded byte for byte.
class FormIntakeTest : public GatewayFixture {
 protected:
  // `extra` goes right after the name's closing quote, so it can add a parameter and then whole
  // header lines; it must not end in a line break, since the blank line before the data follows.
  static std::string part(std::string_view name, std::string_view data,
                          std::string_view extra = "") {
    return "--b\r\nContent-Disposition: form-data; name=\"" + std::string(name) + "\"" +
           std::string(extra) + "\r\n\r\n" + std::string(data) + "\r\n";
  }

  net::FetchedResponse post_form(std::string_view path, std::string body) {
    return post(path, std::move(body), {{"content-type", "multipart/form-data; boundary=b"}});
  }
};

// The length is given because the last of the 9 bytes is a NUL, where a plain C string would end.
const std::string kImage("\x89PNG\r\n\x1a\n\0", 9);

TEST_F(FormIntakeTest, RoutesAFormByItsModelAndRewritesOnlyThatPart) {
  start();
  must(gateway->set_catalog_routes({{"team", relay_config()}}));
  relay.reply({});
  const std::string image =
      part("image", kImage, "; filename=\"a.png\"\r\nContent-Type: image/png");
  post_form("/v1/images/edits",
            image + part("model", "team--gpt-image") + part("prompt", "a cat") + "--b--\r\n");

  EXPECT_EQ(relay.request().body,
            image + part("model", "gpt-image") + part("prompt", "a cat") + "--b--\r\n");
  EXPECT_EQ(end_event()["model"], "gpt-image");
  EXPECT_EQ(end_event()["upstreamId"], "relay-id");
}

TEST_F(FormIntakeTest, ReadsOnlyTheFormsOfImageAndModelRequests) {
  start();
  service.reply_by([](const auto&) { return Reply{}; });
  const std::string unnamed = part("image", kImage) + "--b--\r\n";
  EXPECT_EQ(post_form("/v1/images/edits", unnamed).status, 200);
  EXPECT_EQ(service_request(0).body, unnamed);
  EXPECT_EQ(end_event(0)["model"], nullptr);
  EXPECT_EQ(end_event(0)["routingReason"], "tool_route_unassociated_default");

  const std::string turn = part("image", "compaction \\u") + "--b--\r\n";
  EXPECT_EQ(post_form("/v1/responses", turn).status, 200);
  EXPECT_EQ(service_request(1).body, turn);

  // "/v1/files" is Endpoint::Other, so its body is never parsed as a form and gets through
  // unfinished; an image edit with the same bytes is refused.
  const std::string broken = part("image", kImage);  // It never ends.
  EXPECT_EQ(post_form("/v1/files", broken).status, 200);
  EXPECT_EQ(service_request(2).body, broken);

  const auto refused = post_form("/v1/images/edits", broken);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(must(json::parse(refused.body))["error"]["type"], "invalid_multipart");
  EXPECT_EQ(must(json::parse(refused.body))["error"]["message"], "图片请求未完整传输。");
  EXPECT_FALSE(refused.headers.contains(kFailureHeader));
  // The three forwarded requests left events 0 to 2, so index 3 is this one only if the refusal
  // added none.
  post("/v1/responses");
  EXPECT_EQ(end_event(3)["path"], "/v1/responses");  // The refusal left no event.
}

}  // namespace
}  // namespace pelmora::gateway
