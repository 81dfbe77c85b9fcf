/*
 * Feeds messages, written as raw JSON text, to the protocol check and compares what is accepted or
 * refused, with which kind and text. The largest test is a table: small helpers paste a type and a
 * body into an envelope, and a single loop runs the rows. The others look at how lengths are
 * counted, what build_message returns and how error codes map to sentences. The tests share no
 * state and can run in any order.
 */
#include "features/tessary/host/protocol.h"

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace pelmora::tessary::host {
namespace {

// For literals that are known to parse: the result is unwrapped without a look at the error, so a
// typo in a literal fails here and not as a refusal by the check.
json::Value parse(std::string_view text) {
  return json::parse<json::Value>(text).value();
}

// The body goes in as raw text, without quoting or escaping, so a row can pass [] or null where an
// object belongs. With v and id fixed to good values, the type and the body are what a row puts to
// the test.
std::string envelope(std::string_view type, std::string_view body) {
  return R"({"v":1,"id":"m1","type":")" + std::string(type) + R"(","body":)" + std::string(body) +
         "}";
}

struct Case {
  std::string name;
  std::string message;
  std::string kind;  // empty: accepted
  // Empty when the row leaves the wording open; then the kind alone is compared.
  std::string text = {};
};

TEST(TessaryProtocol, ChecksEnvelopesAndBodies) {
  // Two events with seq 5 and 6. The rows "page 5..6" and "page end 7" share them, so the refusal
  // of the second comes from endSeq alone.
  const std::string page_events =
      R"([{"threadId":"t","epoch":"e","kind":"k","seq":5,"createdAt":1,"payload":{}},)"
      R"({"threadId":"t","epoch":"e","kind":"k","seq":6,"createdAt":1,"payload":{}}])";
  // Left open after a comma: a row adds startSeq, endSeq and events and closes the object itself.
  const std::string page_head = R"({"threadId":"t","epoch":"e","verdict":"ok","hasNewer":false,)";
  // Open in the same way. One row leaves currentBranch out and is refused, another gives it as
  // null and passes: the key has to be there even without a value.
  const std::string git_head =
      R"({"isRepository":false,"legacyWorkspace":false,"head":null,"branches":[],)";
  // Limits are tried on both sides of the edge: an id of 512 passes and 513 does not; a size of
  // 16777216 (16 * 1024 * 1024, kAttachmentLimit) passes and 16777217 does not. The empty page
  // passes with start 9 and end 3, as it has no events for the range to match. A major of 2 inside
  // a hello body is malformed; unsupported_major is for the envelope's v.
  const std::vector<Case> cases{
      {"not json", "{", "malformed", "消息不是合法 JSON"},
      {"array", "[]", "malformed", "消息 envelope 缺少合法的 v、id 或 type"},
      {"v 2", R"({"v":2,"id":"m","type":"hello","body":{}})", "unsupported_major",
       "不支持协议 major 2"},
      // The number itself, however the phone wrote it.
      {"v 2.0", R"({"v":2.0,"id":"m","type":"hello","body":{}})", "unsupported_major",
       "不支持协议 major 2"},
      {"v as text", R"({"v":"1","id":"m","type":"hello","body":{}})", "malformed"},
      {"blank id", R"({"v":1,"id":"   ","type":"hello","body":{}})", "malformed"},
      {"id of 513",
       R"({"v":1,"id":")" + std::string(513, 'a') + R"(","type":"directory.get","body":{}})",
       "malformed"},
      {"id of 512",
       R"({"v":1,"id":")" + std::string(512, 'a') + R"(","type":"directory.get","body":{}})", ""},
      {"unknown type", envelope("chat.send", "{}"), "unknown_type", "未知消息类型 chat.send"},
      {"bad replyTo", R"({"v":1,"id":"m","type":"directory.get","replyTo":"","body":{}})",
       "malformed", "requestId 或 replyTo 非法"},
      {"body array", envelope("directory.get", "[]"), "malformed", "directory.get body 非法"},
      {"body null", envelope("directory.get", "null"), "malformed", "directory.get body 非法"},
      {"submit both ids",
       envelope(
           "turn.submit",
           R"({"clientOperationId":"c","projectId":"p","prompt":"x","threadId":"t","codexThreadId":"k"})"),
       "malformed"},
      {"submit nine attachments",
       envelope(
           "turn.submit",
           R"({"clientOperationId":"c","projectId":"p","prompt":"x","attachmentIds":["1","2","3","4","5","6","7","8","9"]})"),
       "malformed"},
      {"submit model null",
       envelope("turn.submit",
                R"({"clientOperationId":"c","projectId":"p","prompt":"x","model":null})"),
       "malformed"},
      {"submit longest prompt",
       envelope("turn.submit", R"({"clientOperationId":"c","projectId":"p","prompt":")" +
                                   std::string(1024 * 1024, 'x') + R"("})"),
       ""},
      {"upload size 0",
       envelope("attachment.upload",
                R"({"uploadId":"u","name":"n","digest":"d","mime":"image/png","size":0})"),
       "malformed"},
      {"upload too large",
       envelope("attachment.upload",
                R"({"uploadId":"u","name":"n","digest":"d","mime":"image/png","size":16777217})"),
       "malformed"},
      {"upload bmp",
       envelope("attachment.upload",
                R"({"uploadId":"u","name":"n","digest":"d","mime":"image/bmp","size":10})"),
       "malformed"},
      {"upload at limit",
       envelope("attachment.upload",
                R"({"uploadId":"u","name":"n","digest":"d","mime":"image/png","size":16777216})"),
       ""},
      {"git not repo with revision",
       envelope("workspace.git.state", git_head + R"("currentBranch":null,"revision":"abc"})"),
       "malformed"},
      {"git branch absent", envelope("workspace.git.state", git_head + R"("revision":""})"),
       "malformed"},
      {"git not repo",
       envelope("workspace.git.state", git_head + R"("currentBranch":null,"revision":""})"), ""},
      {"history from seq 2",
       envelope(
           "codex.history.page",
           R"({"codexThreadId":"k","projectId":"p","truncated":false,"events":[{"threadId":"t","epoch":"e","kind":"k","seq":2,"createdAt":1,"payload":{}}]})"),
       "malformed"},
      {"page 5..6",
       envelope("timeline.page",
                page_head + R"("startSeq":5,"endSeq":6,"events":)" + page_events + "}"),
       ""},
      {"page end 7",
       envelope("timeline.page",
                page_head + R"("startSeq":5,"endSeq":7,"events":)" + page_events + "}"),
       "malformed"},
      {"empty page",
       envelope("timeline.page", page_head + R"("startSeq":9,"endSeq":3,"events":[]})"), ""},
      {"ready with blocker",
       envelope("thread.queue.state",
                R"({"threadId":"t","state":"ready","blockerOperationId":"o"})"),
       "malformed"},
      {"writer state 65",
       envelope("codex.writer.state", R"({"state":")" + std::string(65, 's') + R"("})"),
       "malformed"},
      {"writer state 64",
       envelope("codex.writer.state", R"({"state":")" + std::string(64, 's') + R"("})"), ""},
      {"count as text", envelope("timeline.get", R"({"threadId":"t","afterSeq":"3","limit":10})"),
       "malformed"},
      {"limit 501", envelope("timeline.get", R"({"threadId":"t","afterSeq":3,"limit":501})"),
       "malformed"},
      {"mobile hello",
       envelope(
           "hello",
           R"({"protocolMajor":1,"protocolMinor":5,"role":"mobile","deviceId":"d","runtimeId":"r","features":[]})"),
       ""},
      {"hello major 2",
       envelope(
           "hello",
           R"({"protocolMajor":2,"protocolMinor":5,"role":"mobile","deviceId":"d","runtimeId":"r","features":[]})"),
       "malformed", "hello body 非法"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_message_text(c.message);
    if (c.kind.empty()) {
      EXPECT_TRUE(checked.has_value()) << (checked ? "" : checked.error().text);
      continue;
    }
    // ASSERT leaves the whole test, so error() is not read on an accepted message; the rows after
    // it are then not run.
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind, c.kind);
    if (!c.text.empty()) EXPECT_EQ(checked.error().text, c.text);
  }
}

TEST(TessaryProtocol, CountsLengthsInUtf16Units) {
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("会话"), 2u);
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);  // one emoji is a surrogate pair
  // 256 emoji are 512 units and pass as an id; one more does not.
  std::string emoji;
  // This makes 1024 bytes or 256 code points. A limit of 512 on bytes would refuse the id, and one
  // on code points would still accept it with the extra letter, so the two checks together catch
  // both wrong ways of counting.
  for (int i = 0; i < 256; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(
      check_message_text(R"({"v":1,"id":")" + emoji + R"(","type":"directory.get","body":{}})"));
  emoji += "a";
  EXPECT_FALSE(
      check_message_text(R"({"v":1,"id":")" + emoji + R"(","type":"directory.get","body":{}})"));
}

TEST(TessaryProtocol, BuildsOnlyMessagesThatPassTheCheck) {
  const auto built = build_message(
      "u1", "turn.accepted",
      parse(
          R"({"clientOperationId":"c","operationId":"o","threadId":"t","deliveryState":"accepted"})"),
      "m7");
  ASSERT_TRUE(built);
  // The keys come out sorted at both levels, whatever order the body was written in. build_message
  // adds v, and its last argument becomes replyTo.
  EXPECT_EQ(
      json::to_text(*built),
      R"({"body":{"clientOperationId":"c","deliveryState":"accepted","operationId":"o","threadId":"t"},"id":"u1","replyTo":"m7","type":"turn.accepted","v":1})");

  // A store record with an empty title is not sent.
  const auto refused =
      build_message("u2", "directory.snapshot",
                    parse(R"({"hosts":[],"projects":[{"id":"p","name":""}],"threads":[]})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "directory.snapshot body 非法");
}

TEST(TessaryProtocol, GivesEachCodeItsSentence) {
  EXPECT_EQ(error_message("hello_required"), "连接尚未完成 Tessary 握手。");
  EXPECT_TRUE(error_retryable("hello_required"));
  EXPECT_FALSE(error_retryable("thread_not_available"));
  EXPECT_TRUE(is_branch_error_code("git_branch_exists"));
  // The git_ prefix is not enough: this code and an unknown one are both turned down.
  EXPECT_FALSE(is_branch_error_code("git_operation_failed"));
  EXPECT_FALSE(is_branch_error_code("git_bogus"));
  // Adding or removing a feature means changing this count as well.
  EXPECT_EQ(desktop_features().size(), 14u);
}

}  // namespace
}  // namespace pelmora::tessary::host
