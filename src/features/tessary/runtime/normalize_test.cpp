/*
 * Feeds raw notification parameters through normalize_codex_event and compares the outcome as
 * text. One test walks a table in which a row holds a method, its JSON parameters and the full
 * item expected, or "none" where the notification is dropped. The other builds names and commands
 * around the lengths at which titles are cut, and checks large counts in notices. Both compare
 * exactly, so a changed word, an extra member or a missing one fails.
 */
#include "features/tessary/runtime/normalize.h"

#include <fmt/core.h>
#include <gmock/gmock.h>

#include "core/json/json.h"
#include "support/expect.h"

namespace pelmora::tessary::runtime {
namespace {

// Turns both outcomes into one comparable string. The bare word none cannot be mistaken for an
// item, because JSON text would put quotes around a string.
std::string normalized(std::string_view method, std::string_view params) {
  const auto item = normalize_codex_event(method, must(json::parse<json::Value>(params)));
  return item ? json::to_text(*item) : "none";
}

// Expected items list their members in alphabetical order, nested ones too, because the comparison
// is on text: a new row has to follow that order or it fails even when the values are right.
TEST(NormalizeCodexEvent, MapsNotificationsToTimelineItems) {
  const struct {
    std::string_view method;
    // Raw literals pass backslashes on to the JSON parser, so C:\\w\\src in a row is the path
    // C:\w\src, whose last part is src.
    std::string_view params;
    // Absent members are checked as well: a started tool has no "ok", and a command without a cwd
    // has no "detail".
    std::string_view item;
  } cases[] = {
      {"warning", R"({"message":"  "})", "none"},
      {"warning", R"({"message":" 小心 "})",
       R"({"id":"warning","level":"warning","message":"小心","title":"Codex 警告","type":"notice"})"},
      {"unknown/method", "{}", "none"},
      {"thread/started", R"({"thread":{"id":"th"}})",
       R"({"threadId":"th","type":"thread-started"})"},
      {"item/agentMessage/delta", R"({"delta":"","text":""})", "none"},
      {"item/completed", R"({"item":{"type":"agentMessage","id":"m1","text":"好"}})",
       R"({"itemId":"m1","text":"好","type":"assistant-message"})"},
      {"item/completed", R"({"item":{"type":"somethingNew","id":"x"}})", "none"},
      // Codex sends the command as one string, and "declined" for a refused one.
      {"item/completed",
       R"({"item":{"type":"commandExecution","id":"c","command":"rm -rf build","cwd":"/p","status":"declined","commandActions":[]}})",
       R"({"detail":"/p","explore":false,"id":"c","kind":"command","ok":false,"title":"已运行 rm -rf build","type":"tool-completed"})"},
      {"item/completed",
       R"({"item":{"type":"commandExecution","id":"c","command":["git","status"],"status":"failed"}})",
       R"({"explore":false,"id":"c","kind":"command","ok":false,"title":"已运行 git status","type":"tool-completed"})"},
      {"item/started",
       R"({"item":{"type":"commandExecution","id":"c","command":"rg x src/app","parsedCmd":[{"type":"search","query":"needle","path":"src/app"}]}})",
       R"({"explore":true,"id":"c","kind":"command","title":"已在 app 中搜索“needle”","type":"tool-started"})"},
      {"item/started",
       R"({"item":{"type":"commandExecution","id":"c","command":"ls","commandActions":[{"type":"listFiles","path":"C:\\w\\src"}]}})",
       R"({"explore":true,"id":"c","kind":"command","title":"已列出 src 中的文件","type":"tool-started"})"},
      // The changes of a file change come as a list.
      {"item/completed",
       R"({"item":{"type":"fileChange","id":"f","status":"completed","changes":[{"path":"C:\\a\\b.txt","kind":"add","diff":""},{"path":"/x/y.rs","kind":"update","diff":""}]}})",
       R"({"detail":"b.txt、y.rs","files":2,"id":"f","kind":"file-change","ok":true,"title":"编辑了 2 个文件","type":"tool-completed"})"},
      {"process/exited", R"({"processId":"p","exitCode":2})",
       R"({"detail":"exit 2","id":"p","kind":"command","ok":false,"title":"后台进程","type":"tool-completed"})"},
      {"process/exited", R"({"processId":"p"})",
       R"({"id":"p","kind":"command","ok":true,"title":"后台进程","type":"tool-completed"})"},
      {"serverRequest/resolved", R"({"requestId":"r-7"})",
       R"({"id":"server-request-resolved","level":"info","message":"request r-7","title":"请求已处理","type":"notice"})"},
      {"serverRequest/resolved", R"({"requestId":7})",
       R"({"id":"server-request-resolved","level":"info","message":"request 已完成","title":"请求已处理","type":"notice"})"},
      {"item/reasoning/summaryPartAdded", R"({"summaryIndex":0})",
       R"({"id":"reasoning-summary-part","level":"info","message":"新增第 1 段摘要。","title":"推理摘要","type":"notice"})"},
      {"thread/tokenUsage/updated",
       R"({"tokenUsage":{"total":{"totalTokens":12345,"inputTokens":12000,"outputTokens":345,"reasoningOutputTokens":0},"last":{"totalTokens":345},"modelContextWindow":200000}})",
       R"({"contextWindow":200000,"id":"token-usage","text":"累计 12,345 tokens · 输入 12,000 · 输出 345 · 本轮 345 · 窗口 200,000","totalTokens":12345,"type":"token-usage"})"},
      {"item/fileChange/patchUpdated",
       R"({"itemId":"i","changes":[{"path":"a/b.txt","diff":"-1\n+2"},{"path":"c.txt","patch":"+3"}]})",
       R"({"diff":"-1\n+2\n\n+3","files":["b.txt","c.txt"],"id":"i","title":"改动 2 个文件","type":"diff-updated"})"},
      {"turn/plan/updated", R"({"plan":[{"step":"读","status":"completed"},{"status":"x"}]})",
       R"({"id":"turn-plan","steps":[{"status":"completed","step":"读"}],"type":"plan-updated"})"},
      {"hook/completed", R"({"hookId":"h","status":"Failed"})",
       R"({"id":"h","level":"warning","message":"Failed","title":"Hook 完成","type":"notice"})"},
      {"model/rerouted", R"({"fromModel":"a","toModel":"b","reason":"忙"})",
       R"({"id":"model-rerouted","level":"warning","message":"a → b（忙）","title":"模型已切换","type":"notice"})"},
      {"windowsSandbox/setupCompleted", R"({"success":false})",
       R"({"id":"windows-sandbox-setup","level":"warning","message":"Windows sandbox 设置未成功。","title":"Windows sandbox 状态","type":"notice"})"},
      {"thread/realtime/transcript/delta", R"({"role":"assistant","delta":"嗨"})",
       R"({"text":"嗨","type":"assistant-delta"})"},
      {"turn/completed", R"({"turn":{"status":"completed"}})", R"({"type":"turn-completed"})"},
      {"error", R"({"error":{"message":"炸了"}})", R"({"message":"炸了","type":"error"})"},
      {"error", "{}", R"({"message":"服务端错误","type":"error"})"},
  };
  // Rows are independent of each other, and EXPECT lets the loop go on after a mismatch, so one
  // run reports all the failing rows.
  for (const auto& c : cases) {
    // Several rows share a method, item/completed for one, so the parameters are printed too in
    // order to tell which row failed.
    EXPECT_EQ(normalized(c.method, c.params), c.item) << c.method << " " << c.params;
  }
}

// A title's cut applies to the name or command inside it, not to the words around it; counts in
// a notice's message are written as they stand.
TEST(NormalizeCodexEvent, CutsTheNamedPartOfATitleAndWritesCountsPlainly) {
  // Builds a started command around the two arguments and returns its title. An empty `parsed`
  // leaves the action list as [], which makes the title fall back on the command itself.
  const auto title = [](std::string_view command, std::string_view parsed) {
    // Doubled braces are fmt's escape for literal ones. The command goes in without JSON escaping,
    // so it must hold no quotes or backslashes.
    const auto item = normalize_codex_event(
        "item/started",
        must(json::parse<json::Value>(fmt::format(
            R"({{"item":{{"type":"commandExecution","id":"c","command":"{}","parsedCmd":[{}]}}}})",
            command, parsed))));
    // value() throws if the notification was dropped, so a lost item cannot pass for an empty
    // title. The text is copied out because `item` ends with the lambda.
    return std::string(item.value()["title"].as_string().value_or(""));
  };
  const std::string long_name(100, 'n');
  // Exactly at the limit for a name, to pair with the 100 characters that go over it.
  const std::string name_80(80, 'n');
  const std::string long_command(130, 'x');
  // Of 100 characters 80 are kept and the ellipsis comes on top; the words in front are not
  // counted. The command "cat" does not show, since the parsed action supplies the title.
  EXPECT_EQ(title("cat", R"({"type":"read","name":")" + long_name + R"("})"),
            "已读取 " + std::string(80, 'n') + "…");
  // A name of exactly 80 stays whole, without an ellipsis: the cut starts at 81.
  EXPECT_EQ(title("cat", R"({"type":"read","name":")" + name_80 + R"("})"), "已读取 " + name_80);
  // A bare command has a longer limit than a name: 130 characters become 120 and the ellipsis.
  EXPECT_EQ(title(long_command, ""), "已运行 " + std::string(120, 'x') + "…");
  EXPECT_EQ(title(std::string(120, 'x'), ""), "已运行 " + std::string(120, 'x'));

  // The empty path is skipped, leaving no doubled separator, and 1500 has no thousands comma,
  // unlike the token counts in the table, where 12000 reads 12,000.
  EXPECT_EQ(
      normalized("windows/worldWritableWarning",
                 R"({"samplePaths":["/a","","/b"],"extraCount":1500})"),
      R"({"id":"windows-world-writable","level":"warning","message":"/a、/b · 另有 1500 项","title":"Windows 权限提醒","type":"notice"})");
  // The index counts from zero and the text from one, so 1499 is shown as 1500, again without a
  // comma.
  EXPECT_EQ(
      normalized("item/reasoning/summaryPartAdded", R"({"summaryIndex":1499})"),
      R"({"id":"reasoning-summary-part","level":"info","message":"新增第 1500 段摘要。","title":"推理摘要","type":"notice"})");
}

}  // namespace
}  // namespace pelmora::tessary::runtime
