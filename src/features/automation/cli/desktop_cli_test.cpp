/*
 * Checks word parsing, receipt handling and endpoint file reading, the latter two over real
 * loopback connections. Desk plays the desktop with one fixed answer and counts the calls it gets,
 * so the tests can compare both the outcome and the number of requests sent. Expected failures are
 * compared as full message texts, so rewording a message in the front end means changing it here
 * too.
 */
#include "features/automation/cli/desktop_cli.h"

#include <atomic>

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "core/net/testing/raw_server.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::automation {
namespace {

TEST(DesktopCommandTest, ReadsTheWordsAsOneRequest) {
  struct Case {
    std::vector<std::string> words;
    std::string method;
    std::string params;
  };
  // The provider id stays the string "7", whereas the contextWindow value becomes a number: only
  // values of settings other than networkProxy are parsed as JSON.
  const std::vector<Case> cases = {
      {{"--json", "status", "--json"}, "desktop.status", "{}"},
      {{"open", "lab"}, "desktop.open", R"({"page":"lab"})"},
      {{"providers", "use", "7"}, "desktop.providers.use", R"({"id":"7"})"},
      {{"settings", "set", "networkProxy", "system"},
       "desktop.settings.set",
       R"({"key":"networkProxy","value":"system"})"},
      {{"settings", "set", "contextWindow", "200000"},
       "desktop.settings.set",
       R"({"key":"contextWindow","value":200000})"},
  };
  for (const auto& each : cases) {
    const DesktopCommand command = must(parse_desktop_command(each.words));
    EXPECT_EQ(command.method, each.method);
    EXPECT_EQ(json::to_text(command.params), each.params);
  }
  EXPECT_EQ(failure_of(parse_desktop_command({"settings", "set", "codexDefaults", "abc"})),
            "设置值必须是有效 JSON");
  // Covers no words at all, a wrong letter case, a surplus word and missing words. "--help" is
  // refused too, because desktop_cli_main handles it only as the very first word.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {}, {"--help"}, {"Status"}, {"status", "now"}, {"access"}, {"providers", "use"}}) {
    EXPECT_EQ(failure_of(parse_desktop_command(words)),
              "命令无效，请运行 pelmora --help 查看 Desktop 管理命令。");
  }
}

/// A server that answers every call with `body`, and counts the calls.
struct Desk {
  explicit Desk(std::string body)
      : server([this, body](net::RawPeer& peer) -> Task<> {
          ++calls;
          const std::string head = co_await peer.read_until();
          const auto length = head.find("Content-Length: ");
          // Takes in the request body before answering, since closing a connection with unread
          // data can reset it and lose the answer. 16 is the length of "Content-Length: ", and
          // stoul stops at the line end after the digits.
          co_await peer.read(std::stoul(head.substr(length + 16)));
          co_await peer.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body);
        }) {}

  Result<json::Value> call() { return desktop_cli_request({server.port(), "t"}, "m", {}); }

  // Declared before the server so that it exists before the first handler runs and outlives the
  // server on destruction. Atomic because call() blocks this thread while the handler counts.
  std::atomic<int> calls = 0;
  net::RawServer server;
};

TEST(DesktopCliRequestTest, ReadsTheReceiptAndNeverRepeatsACall) {
  struct Case {
    std::string body;
    std::string outcome;
  };
  // An empty error text is passed on as it is, while a null one gets the general message. An array
  // has no keys, so it ends like an empty object.
  const std::vector<Case> cases = {
      {R"({"result":null})", "null"},
      {R"({"result":1,"error":"no"})", "no"},
      {R"({"error":""})", ""},
      {R"({"error":null})", "Desktop 操作未完成"},
      {R"({})", "Desktop 未返回有效回执"},
      {R"([1])", "Desktop 未返回有效回执"},
      {"Forbidden", "无法读取 Desktop 回执，操作结果未确认，请勿自动重试。"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.body);
    Desk desk(each.body);
    const auto outcome = desk.call();
    // One column serves both outcomes: the result as JSON text, or the error message.
    EXPECT_EQ(outcome ? json::to_text(*outcome) : outcome.error().message, each.outcome);
    EXPECT_EQ(desk.calls, 1);
  }
}

TEST(DesktopCliMainTest, ReadsTheEndpointFileAsTheRecordThatTheDesktopWrites) {
  Desk desk(R"({"result":"done"})");
  const TempDir folder;
  const std::string port = std::to_string(desk.server.port());
  const std::string start =
      "请先启动 Pelmora Desktop，并在「Pelmora CLI」中开启「启用 Pelmora CLI」。";
  const std::string unusable = "本机访问凭据不可用，请在 Desktop 中重新启用。";
  struct Case {
    std::string file;
    std::string outcome;
  };
  // "0" is the exit code of a successful command. Blanks after the record are accepted, but a
  // stray x is not. 70000 exceeds the 65535 that a port can hold, and a port written with ".0" is
  // refused as well.
  const std::vector<Case> cases = {
      {R"({"port":)" + port + R"(,"token":"t"})" + " \n\t", "0"},
      {R"({"port":)" + port + R"(,"token":"t","port":)" + port + "}", unusable},
      {R"({"port":)" + port + R"(,"token":"t"} x)", unusable},
      {R"({"port":)" + port + "}", unusable},
      {R"({"port":70000,"token":"t"})", unusable},
      {R"({"port":)" + port + R"(.0,"token":"t"})", unusable},
      {"{\"port\":" + port + ",\"token\":\"\xFF\"}", start},
      // A file is read whole: a long one is still the desktop's endpoint.
      {R"({"port":)" + port + R"(,"token":")" + std::string(70'000, 't') + R"("})", "0"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.file);
    // The desk is shared by all cases, so the count is compared as a difference.
    const int calls = desk.calls;
    const auto outcome =
        desktop_cli_main(folder.write("cli-endpoint.json", each.file), {"desktop", "status"});
    EXPECT_EQ(outcome ? std::to_string(*outcome) : outcome.error().message, each.outcome);
    // A file that is refused must cause no call at all, and an accepted one exactly one.
    EXPECT_EQ(desk.calls - calls, outcome ? 1 : 0);
  }
  EXPECT_EQ(failure_of(desktop_cli_main(folder / "missing.json", {"desktop", "status"})), start);
}

TEST(DesktopCliRequestTest, SendsAnAmbiguousCallOnce) {
  // The desktop takes the request and drops the connection before it answers.
  std::atomic<int> calls = 0;
  net::RawServer server([&](net::RawPeer& peer) -> Task<> {
    ++calls;
    co_await peer.read_until();
  });
  EXPECT_EQ(failure_of(desktop_cli_request({server.port(), "t"}, "desktop.service.stop", {})),
            "无法连接 Pelmora Desktop。请确认应用正在运行；操作结果未确认时请勿自动重试。");
  // A second attempt would make this 2, and could ask the desktop to carry out the same action
  // twice.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace pelmora::automation
