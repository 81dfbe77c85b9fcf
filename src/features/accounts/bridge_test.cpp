#include "features/accounts/bridge.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>

#include "core/json/json.h"
#include "core/net/blocking_http_client.h"
#include "features/accounts/testing/signed_in.h"
#include "support/expect.h"

namespace pelmora::accounts {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

class Bridge : public testing::Test, protected SignedIn {
 protected:
  Bridge()
      : service_(sign_in()),
        access_(must(accounts->ensure_provider_oauth_bridge(kOwner, binding_of(service_)))) {}

  net::FetchedResponse call(std::string method, std::string_view path, std::string body = "",
                            net::Headers headers = {}) {
    if (!headers.contains("authorization")) headers.add("authorization", "Bearer " + access_.token);
    return must(client_.fetch(
        {.method = std::move(method),
         .url = must(net::Url::parse(access_.base_url.substr(0, access_.base_url.size() - 3) +
                                     std::string(path))),
         .headers = std::move(headers),
         .body = std::move(body)},
        1 << 20));
  }

  const std::string service_;
  relays::BridgeAccess access_;
  net::BlockingHttpClient client_;
};

TEST_F(Bridge, OnlyLocalToolsWithItsTokenAreServed) {
  EXPECT_THAT(access_.base_url, testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/v1"));
  EXPECT_THAT(access_.token, testing::MatchesRegex("pelmoraoauth-[0-9a-f]{64}"));
  EXPECT_EQ(must(accounts->ensure_provider_oauth_bridge(kOwner, binding_of(service_))).token,
            access_.token);

  const std::vector<std::tuple<std::string, std::string, net::Headers, int>> cases = {
      {"GET", "/v1/models", {{"authorization", "Bearer nope"}}, 401},
      {"GET", "/v1/models", {{"authorization", "bearer " + access_.token}}, 401},
      {"GET", "/v1/models", {{"origin", "https://example.com"}}, 403},
      {"GET", "/v1/responses", {{"authorization", "none"}}, 426},
      {"POST", "/v1/models", {{"authorization", "none"}}, 405},
      {"GET", "/v1/models/", {}, 404},
      {"GET", "/v1/chat/completions", {}, 404},
  };
  for (const auto& [method, path, headers, status] : cases) {
    const auto answer = call(method, path, "", headers);
    EXPECT_EQ(answer.status, status) << method << " " << path;
    EXPECT_FALSE(answer.headers.contains("x-pelmora-provider-outcome"));
  }
  // A refused method is told what the path serves.
  for (const auto& [method, path, allow] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"POST", "/v1/models", "GET, HEAD"},
           {"PUT", "/v1/responses", "GET, HEAD, POST"},
           {"GET", "/v1/images/edits", "POST"}}) {
    const auto answer = call(method, path);
    EXPECT_EQ(answer.status, 405) << method << " " << path;
    EXPECT_EQ(answer.headers.get("allow"), allow) << method << " " << path;
  }

  const auto models = call("GET", "/v1/models?client_version=0.200.1");
  EXPECT_EQ(models.body, R"({"data":[{"id":"gpt-5.2","object":"model"}],"object":"list"})");
  const auto upstream = provider.server().requests().back();
  EXPECT_EQ(upstream.query, "client_version=0.200.1");
  EXPECT_EQ(upstream.headers.get("chatgpt-account-id"), "ws-1");
}

TEST_F(Bridge, AModelListThatTheToolDoesNotDateTakesTheVersionOfTheCli) {
  EXPECT_EQ(call("GET", "/v1/models").status, 200);
  EXPECT_EQ(provider.server().requests().back().query, "client_version=0.154.0");
  EXPECT_EQ(call("GET", "/v1/models?client_version=", "", {{"version", ""}}).status, 200);
  EXPECT_EQ(provider.server().requests().back().query, "client_version=");

  cli_version = [] { return std::optional<std::string>("0.201.3"); };
  restart();
  access_ = must(accounts->ensure_provider_oauth_bridge(kOwner, binding_of(service_)));
  EXPECT_EQ(call("GET", "/v1/models").status, 200);
  EXPECT_EQ(provider.server().requests().back().query, "client_version=0.201.3");
}

TEST_F(Bridge, AnImageEditFormGoesOutAsJson) {
  const auto form = [](const std::vector<std::string_view>& parts) {
    std::string body;
    for (const std::string_view part : parts) body += fmt::format("--b\r\n{}\r\n", part);
    return body + "--b--\r\n";
  };
  const net::Headers multipart{{"content-type", "multipart/form-data; boundary=b"}};
  const auto answer =
      call("POST", "/v1/images/edits",
           form({"Content-Disposition: form-data; name=\"prompt\"\r\n\r\nblue",
                 "Content-Disposition: form-data; name=\"n\"\r\n\r\n+02",
                 "Content-Disposition: form-data; name=\"image[]\"; filename=\"a.png\"\r\n"
                 "Content-Type: image/png\r\n\r\nPNG",
                 "Content-Disposition: form-data; name=\"mask\"; filename=\"m\"\r\n\r\nM",
                 "Content-Disposition: form-data; name=\"images\"\r\n\r\n [{\"file_id\":\"f\"}]"}),
           multipart);
  EXPECT_NE(answer.status, 502) << answer.body;
  EXPECT_EQ(provider.server().requests().back().body,
            R"({"images":[{"file_id":"f"},{"image_url":"data:image/png;base64,UE5H"}],)"
            R"("mask":{"image_url":"data:application/octet-stream;base64,TQ=="},"n":2,)"
            R"("prompt":"blue"})");

  const std::vector<std::pair<std::vector<std::string_view>, std::string>> refused = {
      {{"Content-Disposition: form-data; name=\"n\"\r\n\r\n-1"}, "图片参数格式不正确。"},
      {{"Content-Disposition: form-data; name=\"stream\"\r\n\r\nTrue"}, "图片参数格式不正确。"},
      {{"Content-Disposition: form-data; name=\"n\"\r\n\r\n4294967296"}, "图片参数格式不正确。"},
      {{"Content-Disposition: form-data; name=\"size\"\r\n\r\na",
        "Content-Disposition: form-data; name=\"size\"\r\n\r\nb"},
       "图片请求存在重复参数。"},
      {{"Content-Disposition: form-data; name=\"mask[file_id]\"\r\n\r\nf",
        "Content-Disposition: form-data; name=\"mask\"; filename=\"m\"\r\n\r\nM"},
       "图片请求存在重复蒙版。"},
      {{"Content-Disposition: form-data; name=\"photo\"; filename=\"p\"\r\n\r\nP"},
       "图片请求包含无法识别的文件字段。"},
      {{"Content-Disposition: form-data; name=\"prompt\"\r\n\r\n\xff"},
       "图片请求的文字编码不正确。"},
      {{"Content-Disposition: form-data; name=\"images\"\r\n\r\n{}",
        "Content-Disposition: form-data; name=\"image\"; filename=\"a\"\r\n\r\nA"},
       "图片列表格式不正确。"},
  };
  for (const auto& [parts, message] : refused) {
    const auto failed = call("POST", "/v1/images/edits", form(parts), multipart);
    EXPECT_EQ(failed.status, 502) << message;
    EXPECT_THAT(failed.body, HasSubstr(message));
  }
}

TEST_F(Bridge, ARequestGoesOutInTheBackendsFormAndItsEventsComeBack) {
  const auto answer = call("POST", "/v1/responses",
                           R"({"model":"gpt-5.2","input":"hi","temperature":1,"stream":true})",
                           {{"x-client-request-id", "rq-7"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.get("x-request-id"), "req-1");
  EXPECT_THAT(answer.body, HasSubstr(R"(data: {"delta":"你好","sequence_number":1,)"));
  EXPECT_TRUE(answer.body.ends_with(
      R"(data: {"response":{"id":"resp_1","object":"response","output":[],"status":"completed"},)"
      R"("sequence_number":2,"type":"response.completed"})"
      "\n\n"));

  const auto upstream = provider.server().requests().back();
  EXPECT_EQ(upstream.body,
            R"({"input":[{"content":[{"text":"hi","type":"input_text"}],"role":"user"}],)"
            R"("instructions":"","model":"gpt-5.2","store":false,"stream":true})");
  EXPECT_EQ(upstream.headers.get("session-id"), "rq-7");
  EXPECT_EQ(upstream.headers.get("accept"), "text/event-stream");

  const auto collected = call("POST", "/v1/responses", R"({"model":"gpt-5.2","input":[]})");
  EXPECT_EQ(collected.status, 200);
  EXPECT_EQ(must(json::parse(collected.body))["status"].as_string(), "completed");
}

TEST_F(Bridge, ACutStreamEndsInResponseFailed) {
  net::LiveReply live = provider.server().reply_live();
  live.head(200, {{"content-type", "text/event-stream"}})
      .send(std::string(kAnsweredEvents)
                .substr(0, std::string_view(kAnsweredEvents).find("event: response.completed")))
      .cut();
  const auto answer = call("POST", "/v1/responses", R"({"input":"hi","stream":true})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_THAT(answer.body, HasSubstr("event: response.output_text.delta"));
  EXPECT_THAT(answer.body,
              HasSubstr(R"(event: response.failed)"
                        "\n"
                        R"(data: {"response":{"error":{"code":"provider_stream_interrupted",)"));
  EXPECT_THAT(answer.body, HasSubstr(R"("id":"resp_1","object":"response")"));
  EXPECT_THAT(answer.body, HasSubstr(R"("sequence_number":2,"type":"response.failed"})"));
}

TEST_F(Bridge, AnAnswerWithoutItsContentTypeIsToldApartByItsFirstBytes) {
  // Its events flow before the backend has finished.
  net::LiveReply live = provider.server().reply_live();
  const std::string_view events = kAnsweredEvents;
  const std::size_t completed = events.find("event: response.completed");
  live.head(200).send("\n" + std::string(events.substr(0, completed)));
  std::atomic<bool> finished = false;
  std::jthread backend([&] {
    std::this_thread::sleep_for(3s);
    finished = true;
    live.send(std::string(events.substr(completed))).finish();
  });
  auto stream = must(client_.send({.method = "POST",
                                   .url = must(net::Url::parse(access_.base_url + "/responses")),
                                   .headers = {{"authorization", "Bearer " + access_.token}},
                                   .body = R"({"input":"hi","stream":true})"}));
  std::string seen;
  while (seen.find("response.output_text.delta") == std::string::npos) {
    const std::string_view chunk = must(stream.read());
    ASSERT_FALSE(chunk.empty()) << seen;
    seen += chunk;
  }
  EXPECT_FALSE(finished);
  EXPECT_THAT(must(stream.read_all(1 << 20)), HasSubstr("event: response.completed"));
  backend.join();

  // A completed answer in JSON becomes its one event; blanks are held back only so far, and a
  // short answer that ends undecided is read as JSON.
  provider.server().reply(
      net::Reply{.status = 200, .body = R"({"object":"response","status":"completed"})"});
  EXPECT_THAT(call("POST", "/v1/responses", R"({"input":"hi","stream":true})").body,
              HasSubstr("event: response.completed"));
  for (std::string body : {std::string(70'000, ' '), std::string("ok")}) {
    provider.server().reply(net::Reply{.status = 200, .body = body});
    const auto refused = call("POST", "/v1/responses", R"({"input":"hi","stream":true})");
    EXPECT_EQ(refused.status, 502);
    EXPECT_THAT(refused.body, HasSubstr("供应商返回的流式响应格式不正确。"));
  }
}

TEST_F(Bridge, ARefusedTokenIsRefreshedOnceAndTheRequestRepeated) {
  provider.issue();
  const auto answer = call("POST", "/v1/responses/compact", R"({"input":"hi"})");
  EXPECT_EQ(provider.exchanges(), 2);
  // The compact route has no stand-in answer: the backend's 404 comes back as it is.
  EXPECT_EQ(answer.status, 404);
  EXPECT_THAT(answer.body, HasSubstr(R"("type":"provider_oauth_error")"));

  must(store().edit([](AccountFile& file) -> Result<> {
    file.accounts[0].refresh_token = "rt-revoked";
    return {};
  }));
  provider.issue();
  const auto lapsed = call("POST", "/v1/responses", R"({"input":"hi"})");
  EXPECT_EQ(lapsed.status, 401);
  EXPECT_THAT(lapsed.body, HasSubstr("重新登录"));
  EXPECT_THAT(lapsed.body, Not(HasSubstr("rt-revoked")));

  const auto bad = call("POST", "/v1/responses", "not json");
  EXPECT_EQ(bad.status, 502);
  EXPECT_EQ(bad.headers.get("x-pelmora-provider-outcome"), "unknown");
}

}  // namespace
}  // namespace pelmora::accounts
