#include "features/tessary/runtime/app_server_client.h"

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "features/tessary/runtime/approval_broker.h"
#include "support/expect.h"

namespace pelmora::tessary::runtime {
namespace {

json::Value parsed(std::string_view text) {
  return must(json::parse<json::Value>(text));
}

TEST(CodexApprovals, SummariseWhatCodexAsksToDo) {
  const struct {
    std::string_view method;
    std::string_view params;
    std::string_view stored;
  } cases[] = {
      {"execCommandApproval", R"({"command":["git","status"],"cwd":"/p"})",
       R"({"command":["git","status"],"cwd":"/p","kind":"exec","summary":"运行命令：git status"})"},
      // The newer method sends the command line as one string.
      {"item/commandExecution/requestApproval", R"({"command":"touch a.txt","reason":"写文件"})",
       R"({"command":["touch a.txt"],"kind":"exec","reason":"写文件","summary":"运行命令：touch a.txt"})"},
      {"item/commandExecution/requestApproval", R"({"command":null})",
       R"({"kind":"exec","summary":"运行一条命令"})"},
      {"applyPatchApproval", R"({"fileChanges":{"C:\\w\\a.txt":{},"/w/src/b.rs":{}}})",
       R"({"files":["b.rs","a.txt"],"kind":"patch","summary":"修改 2 个文件（b.rs、a.txt）"})"},
      {"item/fileChange/requestApproval", R"({"grantRoot":"/home/me/proj/"})",
       R"({"kind":"patch","summary":"允许写入 proj"})"},
      {"item/fileChange/requestApproval", "{}", R"({"kind":"patch","summary":"修改文件"})"},
      {"item/permissions/requestApproval", "{}",
       R"({"kind":"permission","summary":"请求额外权限"})"},
      {"item/tool/requestUserInput", R"({"summary":"s"})",
       R"({"kind":"tool-input","summary":"s"})"},
  };
  for (const auto& c : cases) {
    const auto request = approval_request_of(c.method, parsed(c.params));
    ASSERT_TRUE(request) << c.method;
    EXPECT_EQ(json::to_text(stored_approval_request(*request)), c.stored) << c.method;
  }
  EXPECT_FALSE(approval_request_of("item/tool/call", parsed("{}")));
  const auto long_command = approval_request_of(
      "execCommandApproval", parsed(R"({"command":[")" + std::string(100, 'x') + R"("]})"));
  EXPECT_EQ(long_command->summary, "运行命令：" + std::string(80, 'x') + "…");
}

TEST(CodexApprovals, AnswerInEachMethodsOwnWords) {
  const json::Value permissions =
      parsed(R"({"permissions":{"network":{"enabled":true},"fileSystem":{"write":["/p"]},"x":1}})");
  const struct {
    std::string_view method;
    bool approved;
    std::string_view answer;
  } cases[] = {
      {"execCommandApproval", true, R"({"decision":"approved"})"},
      {"applyPatchApproval", false, R"({"decision":"denied"})"},
      {"item/commandExecution/requestApproval", true, R"({"decision":"accept"})"},
      {"item/fileChange/requestApproval", false, R"({"decision":"decline"})"},
      {"item/permissions/requestApproval", true,
       R"({"permissions":{"fileSystem":{"write":["/p"]},"network":{"enabled":true}},"scope":"turn"})"},
      {"item/permissions/requestApproval", false, R"({"permissions":{},"scope":"turn"})"},
      {"item/tool/requestUserInput", true, R"({"answers":{}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::to_text(approval_answer(c.method, permissions, c.approved)), c.answer)
        << c.method;
  }
  EXPECT_EQ(
      json::to_text(must(default_server_answer("item/tool/call"))),
      R"({"contentItems":[{"text":"手机端暂不支持这个客户端工具调用。","type":"inputText"}],"success":false})");
  EXPECT_EQ(json::to_text(must(default_server_answer("item/fileChange/requestApproval"))),
            R"({"decision":"decline"})");
  EXPECT_EQ(failure_of(default_server_answer("x/y")), "unsupported server request: x/y");
  EXPECT_TRUE(is_writer_error("Thread already has an Active Writer"));
  EXPECT_FALSE(is_writer_error("writer busy"));
}

}  // namespace
}  // namespace pelmora::tessary::runtime
