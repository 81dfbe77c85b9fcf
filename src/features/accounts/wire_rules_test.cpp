// What goes to the ChatGPT backend, and what of its answers reaches a local tool.

#include "core/json/json.h"
#include "features/accounts/account_store.h"
#include "features/accounts/backend_request.h"
#include "features/accounts/provider_errors.h"
#include "features/accounts/provider_stream.h"
#include "support/expect.h"

namespace pelmora::accounts {
namespace {

using testing::HasSubstr;

json::Value parsed(std::string_view text) {
  return must(json::parse(text));
}

TEST(WireRules, SessionHeadersAndTheAccountGoUpstream) {
  // The identity is split at its first colon only, so the workspace sent upstream is "ws:extra".
  // The tab in the token is accepted.
  const Account account{.identity = "sub:ws:extra", .access_token = "at\tok"};
  const net::Headers both{{"session-id", "plain"}, {"x-session-id", "first"}};
  const net::Headers sent = must(build_backend_headers(account, both, true));
  // When both spellings are present, "x-session-id" wins over "session-id", and its value also
  // serves as the request id.
  EXPECT_EQ(sent.get("session-id"), "first");
  EXPECT_EQ(sent.get("x-client-request-id"), "first");
  EXPECT_EQ(sent.get("chatgpt-account-id"), "ws:extra");
  EXPECT_EQ(sent.get("accept"), "text/event-stream");

  // A request id that the caller sent is kept and not replaced by the session id.
  const net::Headers own_id{{"session_id", "s"}, {"x-client-request-id", "mine"}};
  EXPECT_EQ(must(build_backend_headers(account, own_id, false)).get("x-client-request-id"), "mine");
  // Without a session header from the caller, none is made up.
  EXPECT_FALSE(must(build_backend_headers(account, {}, false)).contains("session-id"));

  // An empty workspace, an identity without a colon and a line break in the token each ask for a
  // new login instead of sending a broken header.
  for (const Account& bad : {Account{.identity = "sub:", .access_token = "a"},
                             Account{.identity = "sub", .access_token = "a"},
                             Account{.identity = "s:w", .access_token = "a\nb"}}) {
    EXPECT_EQ(failure_of(build_backend_headers(bad, {}, false)), kReloginNeeded) << bad.identity;
  }
}

TEST(WireRules, BodiesAreRewrittenForEachRoute) {
  const auto normalized = [](ProviderRoute route, std::string_view body) {
    return json::to_text(must(normalize_backend_body(route, parsed(body))));
  };
  // The compact route drops `stream` and `store`, adds empty `instructions` and leaves
  // `temperature` alone.
  EXPECT_EQ(normalized(ProviderRoute::ResponsesCompact,
                       R"({"input":[],"stream":true,"store":true,"temperature":1})"),
            R"({"input":[],"instructions":"","temperature":1})");
  // Search loses only the cache key and gets no `instructions`.
  EXPECT_EQ(normalized(ProviderRoute::AlphaSearch, R"({"q":1,"prompt_cache_key":"k"})"),
            R"({"q":1})");
  // Here `stream` is forced to true over the caller's false and `store` to false. A null
  // `previous_response_id` passes, while a real one is refused in the next check.
  EXPECT_EQ(normalized(ProviderRoute::Responses, R"({"previous_response_id":null,"stream":false})"),
            R"({"instructions":"","previous_response_id":null,"store":false,"stream":true})");
  EXPECT_THAT(failure_of(normalize_backend_body(ProviderRoute::Responses,
                                                parsed(R"({"previous_response_id":"r"})"))),
              HasSubstr("完整会话历史"));
  // Valid JSON is not enough: a body that is an array is refused.
  EXPECT_EQ(failure_of(normalize_backend_body(ProviderRoute::ImageEdits, parsed("[1]"))),
            "模型请求格式不正确。");
  EXPECT_EQ(provider_oauth_match_route("/v1/models", "GET"), ProviderRoute::Models);
  // Methods and paths must match exactly, so HEAD does not count as GET and a trailing slash finds
  // no route.
  EXPECT_FALSE(provider_oauth_match_route("/v1/models", "HEAD"));
  EXPECT_FALSE(provider_oauth_match_route("/v1/responses/", "POST"));
}

TEST(WireRules, BackendErrorsShowNoSecret) {
  const auto error = [](std::string_view body, int status) {
    const ProviderError extracted = extract_provider_error(parsed(body), status);
    return extracted.code + " | " + extracted.message;
  };
  // At 401 the code survives, but a fixed text replaces the message, and the key in it with it.
  EXPECT_EQ(error(R"({"error":{"code":"bad_key","message":"key sk-abc is wrong"}})", 401),
            "bad_key | 账号授权已失效，请在 Pelmora Switch 中重新登录该账号。");
  // A code with a space is not used; the status 429 supplies "rate_limited". The line break and
  // the spaces after it shrink to one space.
  EXPECT_EQ(error(R"({"error":{"code":"has space","message":"two\n  lines"}})", 429),
            "rate_limited | two lines");
  // A message that carries a bearer credential is replaced whole, not trimmed.
  EXPECT_EQ(error(R"({"detail":"Bearer eyJhbGciOi"})", 500),
            "provider_request_failed | 该供应商暂时无法处理请求，请检查模型及输入内容后重试。");
  // The error may also sit inside `response`, and its `type` stands in for a missing `code`.
  EXPECT_EQ(error(R"({"response":{"error":{"type":"server_error","message":"down"}}})", 502),
            "server_error | down");
  EXPECT_EQ(sanitize_provider_message(json::Value(std::string(600, 'a')))->size(), 512u);
  EXPECT_TRUE(is_provider_error_body(parsed(R"({"detail":"x"})")));
  EXPECT_FALSE(is_provider_error_body(parsed(R"({"status":"completed"})")));
  // The disabled "b", the hidden "d" and the second "a" drop out; a bare string such as "c" is
  // taken as an id.
  EXPECT_EQ(
      list_model_ids(parsed(
          R"({"data":[{"id":"a"},{"slug":"b","enabled":false},"c",{"id":"a"},{"id":"d","visibility":"hide"}]})")),
      (std::vector<std::string>{"a", "c"}));
}

TEST(WireRules, StreamFramesAreJoinedNamedAndCleaned) {
  SseFrames frames(1024);
  // The chunk stops after two of the three bytes of 你, so the decoder must carry them over to the
  // next `feed`.
  const std::string split = "event: response.output_text.delta\r\ndata: {\"delta\":\"\xE4\xBD";
  EXPECT_TRUE(must(frames.feed(split)).empty());
  EXPECT_TRUE(must(frames.feed("\xA0\"}\r\n")).empty());
  // The leading line break supplies the blank line that ends the first event. "[DONE]" yields no
  // payload, which leaves two.
  const auto payloads =
      must(frames.feed("\r\ndata: [DONE]\n\nevent: error\ndata: {\"type\":\"x\"}\n\n"));
  ASSERT_EQ(payloads.size(), 2u);
  // The data had no `type`, so it comes from the "event:" line. In the second payload the same
  // line overrides the type "x".
  EXPECT_EQ(parsed(payloads[0])["type"].as_string(), "response.output_text.delta");
  EXPECT_EQ(parsed(payloads[0])["delta"].as_string(), "你");
  EXPECT_EQ(parsed(payloads[1])["type"].as_string(), "error");
  // An "event:" line with nothing after it names the event all the same.
  EXPECT_EQ(must(SseFrames(64).feed("event: \ndata: {}\n\n")),
            std::vector<std::string>{R"({"type":""})"});

  // A flat error is brought into the nested form, with a sequence number added. The result is true
  // here and false for the ordinary delta below.
  json::Value event = parsed(R"({"type":"error","message":"quota"})");
  EXPECT_TRUE(normalize_stream_event(event));
  EXPECT_EQ(
      json::to_text(event),
      R"({"error":{"code":"error","message":"quota","type":"provider_oauth_error"},"sequence_number":0,"type":"error"})");
  json::Value delta = parsed(R"({"type":"response.output_text.delta"})");
  EXPECT_FALSE(normalize_stream_event(delta));
  EXPECT_TRUE(
      is_failed_stream_event(parsed(R"({"type":"response.done","response":{"status":"x"}})")));
  EXPECT_TRUE(is_event_stream_content_type("Text/Event-Stream; charset=utf-8"));

  // The limit is 16 bytes and the data alone has 20 digits.
  SseFrames small(16);
  EXPECT_EQ(failure_of(small.feed("data: 01234567890123456789\n\n")), "单条流式响应过大。");

  // Every line must be text, also those that carry no data; only a chunk may end in a character.
  const std::vector<std::pair<std::vector<std::string>, bool>> lines = {
      {{": keep-alive \xFF\n\n", "data: {}\n\n"}, false},
      {{"id: \xFF\ndata: {}\n\n"}, false},
      {{"data: {\"a\":\"\xE4\xBD\n\n"}, false},
      {{"data: {\"a\":\"\xE4", "\n\n"}, false},
      {{"data: {\"a\":\"\xE4", "\xBD\xA0\"}\n", "\n"}, true},
      {{"data: {\"a\":\"\xF0\x9F", "\x98", "\x80\"}\n\n"}, true},
      {{"data: {}\n\n: \xFF"}, true},
  };
  // The third and fourth rows end a line inside a character, in one chunk or over two, and both
  // fail. The sixth spreads a four-byte character over three chunks and passes. The last passes
  // because its bad byte is in a line that has not ended yet.
  for (const auto& [chunks, is_text] : lines) {
    SseFrames stream(1024);
    Result<std::vector<std::string>> fed;
    for (const std::string& chunk : chunks) {
      // `fed` keeps the first failure, or else the result of the last chunk, so a row may fail at
      // any chunk.
      fed = stream.feed(chunk);
      if (!fed) break;
    }
    EXPECT_EQ(fed.has_value(), is_text) << testing::PrintToString(chunks);
    if (!is_text) EXPECT_EQ(failure_of(fed), "流式响应编码错误。");
  }
}

}  // namespace
}  // namespace pelmora::accounts
