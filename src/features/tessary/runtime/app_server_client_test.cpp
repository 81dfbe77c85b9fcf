/*
 * Checks the client at two levels: the functions that summarise and answer approval requests,
 * compared as exact JSON text, and the client itself over a WebSocket. For the second, a scripted
 * server keeps two queues under one mutex, the steps a test orders and the frames the client sent.
 * The test thread plays Codex and picks each reply, while calls that block go on threads of their
 * own, joined before their results are read.
 */
#include "features/tessary/runtime/app_server_client.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/core.h>
#include <gmock/gmock.h>

#include "core/json/json.h"
#include "core/net/testing/raw_server.h"
#include "features/tessary/runtime/approval_broker.h"
#include "support/expect.h"

namespace pelmora::tessary::runtime {
namespace {

json::Value parsed(std::string_view text) {
  return must(json::parse<json::Value>(text));
}

// The comparison is on serialised text, so key order counts as well as content: the expected
// objects list their keys alphabetically, whatever order the params came in.
TEST(CodexApprovals, SummariseWhatCodexAsksToDo) {
  // The two-file patch expects b.rs before a.txt: that is the order of the full paths, '/' coming
  // before 'C', and not of the file names. A null command or empty params must still give a
  // summary, in general words.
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
  // A command of 100 characters keeps its first 80 and gains an ellipsis; the label in front is
  // not part of the 80.
  const auto long_command = approval_request_of(
      "execCommandApproval", parsed(R"({"command":[")" + std::string(100, 'x') + R"("]})"));
  EXPECT_EQ(long_command->summary, "运行命令：" + std::string(80, 'x') + "…");
}

TEST(CodexApprovals, AnswerInEachMethodsOwnWords) {
  const json::Value permissions =
      parsed(R"({"permissions":{"network":{"enabled":true},"fileSystem":{"write":["/p"]},"x":1}})");
  // One params value serves all the cases, but only the permissions answer carries any of it back,
  // and the unknown key x must be dropped. Refusing permissions is an empty grant, not a decision
  // word, and a request for user input gets empty answers even when approved.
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
  // The phrase matches in any letter case, but both words are needed: "writer busy" alone is not
  // the error.
  EXPECT_TRUE(is_writer_error("Thread already has an Active Writer"));
  EXPECT_FALSE(is_writer_error("writer busy"));
}

// An app-server that says what the test tells it to, frame by frame, and hands on what it hears.
class ScriptedAppServer {
 public:
  /// The next frame the client sent.
  std::string heard() {
    // Waits with no time limit, so call it only where a frame must come; heard_by is for a frame
    // that may not.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !heard_.empty(); });
    std::string frame = std::move(heard_.front());
    heard_.erase(heard_.begin());
    return frame;
  }
  /// The next frame the client sent, if one came by `deadline`.
  std::optional<std::string> heard_by(std::chrono::steady_clock::time_point deadline) {
    // The deadline is a point in time, not a duration, so a loop of calls with one deadline shares
    // a single window.
    std::unique_lock lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return !heard_.empty(); })) return std::nullopt;
    std::string frame = std::move(heard_.front());
    heard_.erase(heard_.begin());
    return frame;
  }
  void say(std::string frame) { act(std::move(frame)); }
  /// Ends the connection with this close code and reason.
  void close(int code, std::string reason) { act(Close{code, std::move(reason)}); }
  std::uint16_t port() const { return server_.port(); }

 private:
  struct Close {
    int code;
    std::string reason;
  };
  using Step = std::variant<std::string, Close>;

  // Frames and closes share one queue, so a close asked for after a frame cannot overtake it.
  void act(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    changed_.notify_all();
  }

  // Runs for one connection: accepts the handshake, starts the reader, then takes steps in order
  // until a close ends it.
  Task<> serve(net::RawPeer& peer) {
    namespace websocket = boost::beast::websocket;
    websocket::stream<boost::asio::ip::tcp::socket&> ws(peer.socket());
    co_await ws.async_accept(boost::asio::use_awaitable);
    ws.text(true);
    // Reads go on in the background; each step waits for the script.
    auto read_all = [&]() -> Task<> {
      for (;;) {
        boost::beast::flat_buffer buffer;
        co_await ws.async_read(buffer, boost::asio::use_awaitable);
        // Taken only after the read is done and released at the end of each pass, so the coroutine
        // is never suspended while it holds the mutex.
        std::lock_guard lock(mutex_);
        heard_.push_back(boost::beast::buffers_to_string(buffer.data()));
        changed_.notify_all();
      }
    };
    boost::asio::co_spawn(co_await boost::asio::this_coro::executor, read_all(),
                          boost::asio::detached);
    for (;;) {
      Step step;
      while (true) {
        {
          std::lock_guard lock(mutex_);
          if (!steps_.empty()) {
            step = std::move(steps_.front());
            steps_.erase(steps_.begin());
            break;
          }
        }
        // Polls every 5 ms with the mutex released: waiting on changed_ here would block a thread
        // of the executor that the reader also needs.
        boost::asio::steady_timer wait(co_await boost::asio::this_coro::executor,
                                       std::chrono::milliseconds(5));
        co_await wait.async_wait(boost::asio::use_awaitable);
      }
      if (auto* frame = std::get_if<std::string>(&step)) {
        co_await ws.async_write(boost::asio::buffer(*frame), boost::asio::use_awaitable);
      } else {
        const auto& close = std::get<Close>(step);
        websocket::close_reason reason(static_cast<std::uint16_t>(close.code));
        reason.reason = close.reason;
        co_await ws.async_close(reason, boost::asio::use_awaitable);
        co_return;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> heard_;
  std::vector<Step> steps_;
  // Declared last, so it is built after the mutex and queues that its handler uses and destroyed
  // before them.
  net::RawServer server_{[this](net::RawPeer& peer) { return serve(peer); }};
};

TEST(AppServerWire, SettlesOnlyItsOwnRequestsAnswersCodexAndFailsWhatWaitsOnClose) {
  ScriptedAppServer server;
  auto client = must(AppServerClient::connect({.port = server.port(), .token = "t"}));
  std::vector<std::pair<int, std::string>> closes;
  std::mutex closes_mutex;
  client->on_transport_close([&](int code, const std::string& reason) {
    std::lock_guard lock(closes_mutex);
    closes.emplace_back(code, reason);
  });
  // Handlers run on the client's dispatch thread, so notes is read only after flush_notifications
  // has returned.
  std::vector<std::string> notes;
  client->on("*", [&](const std::string& method, const json::Value&) { notes.push_back(method); });

  std::expected<json::Value, RpcFailure> first;
  // request blocks until an answer or a close, and the test thread has to supply that answer.
  std::thread asking([&] { first = client->request("a/b", std::nullopt); });
  // Ids count up from 1. Params the caller leaves out are left out of the frame, while an empty
  // object, as in the second request, goes out as {}.
  EXPECT_EQ(server.heard(), R"({"id":1,"jsonrpc":"2.0","method":"a/b"})");
  // Neither a frame that is not JSON nor an answer to a request never made settles anything.
  server.say("not json {");
  server.say(R"({"jsonrpc":"2.0","id":99,"result":{"x":1}})");
  // Codex's own requests: a tool call gets the default answer, an unknown method an error.
  server.say(R"({"jsonrpc":"2.0","id":"c1","method":"item/tool/call","params":{}})");
  EXPECT_EQ(
      server.heard(),
      R"({"id":"c1","jsonrpc":"2.0","result":{"contentItems":[{"text":"手机端暂不支持这个客户端工具调用。","type":"inputText"}],"success":false}})");
  server.say(R"({"jsonrpc":"2.0","id":7,"method":"x/unknown","params":{}})");
  EXPECT_EQ(
      server.heard(),
      R"({"error":{"code":-32000,"message":"unsupported server request: x/unknown"},"id":7,"jsonrpc":"2.0"})");
  // The only frame with a method and no id, so it alone may show up in notes; Codex's two requests
  // above may not.
  server.say(R"({"jsonrpc":"2.0","method":"turn/started","params":{}})");
  server.say(R"({"jsonrpc":"2.0","id":1,"error":{"code":-1}})");
  asking.join();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "app-server error");
  EXPECT_EQ(json::to_text(first.error().error), R"({"code":-1})");
  client->flush_notifications();
  EXPECT_EQ(notes, std::vector<std::string>{"turn/started"});

  std::expected<json::Value, RpcFailure> second;
  asking = std::thread([&] { second = client->request("c/d", json::Value(json::Object{})); });
  EXPECT_EQ(server.heard(), R"({"id":2,"jsonrpc":"2.0","method":"c/d","params":{}})");
  // Request 2 is still unanswered here, so the close must fail it rather than leave its thread
  // blocked.
  server.close(4000, "bye");
  asking.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "transport closed (4000 bye)");
  client->flush_notifications();
  {
    std::lock_guard lock(closes_mutex);
    EXPECT_EQ(closes, (std::vector<std::pair<int, std::string>>{{4000, "bye"}}));
  }
  // Runs on the test thread itself: after the close a request must return with the stored reason
  // and not wait.
  const auto later = client->request("e/f", std::nullopt);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "transport closed (4000 bye)");
}

// A turn that runs for hours asks for many approvals and tool calls, each answered on a thread of
// its own; the client keeps none of those that have answered, while one still waiting for the
// phone goes on and is answered.
TEST(AppServerWire, ALongTurnKeepsNoThreadOfARequestItHasAnswered) {
  ScriptedAppServer server;
  auto client = must(AppServerClient::connect({.port = server.port(), .token = "t"}));
  // Declared after client, so a failed ASSERT that returns early destroys the promise first; an
  // abandoned promise makes the future ready, which releases the waiting handler before the client
  // is destroyed.
  std::promise<void> decided;
  std::shared_future<void> decision = decided.get_future().share();
  client->on_server_request("item/commandExecution/requestApproval", [decision](const auto&) {
    decision.wait();
    return Result<json::Value>(json::Value(json::Object{{"decision", "accept"}}));
  });
  // Sent first, so its thread is waiting through all the calls below; their answers show that it
  // holds up none of them.
  server.say(
      R"({"jsonrpc":"2.0","id":"waits","method":"item/commandExecution/requestApproval","params":{}})");

  constexpr std::string_view tool_call_answer =
      R"({{"id":{},"jsonrpc":"2.0","result":{{"contentItems":[{{"text":"手机端暂不支持这个客户端工具调用。","type":"inputText"}}],"success":false}}}})";
  for (int call = 1; call <= 24; ++call) {
    server.say(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"item/tool/call","params":{{}}}})",
                           call));
    ASSERT_EQ(server.heard(), fmt::format(fmt::runtime(tool_call_answer), call));
  }
  // 25 requests have come by now. The thread waiting for the decision must still exist, and the
  // bound of 3 leaves room for two more, not for the 24 that have answered.
  EXPECT_LE(client->request_threads_kept(), 3u);

  decided.set_value();
  EXPECT_EQ(server.heard(), R"({"id":"waits","jsonrpc":"2.0","result":{"decision":"accept"}})");
}

// Codex answers "turn/start" before the turn runs and refuses to interrupt it until it says
// "turn/started"; on a busy machine that can take seconds. A cancel asked for before then waits
// for it, and still stops the turn.
TEST(AppServerWire, AnInterruptAskedBeforeTheTurnRunsIsSentOnceCodexSaysItRuns) {
  ScriptedAppServer server;
  auto client = must(AppServerClient::connect({.port = server.port(), .token = "t"}));
  std::expected<RunResult, RunFailure> run;
  std::thread running([&] { run = client->run_turn("等一分钟", {}); });
  const auto method_of = [](const std::string& frame) {
    return std::string(parsed(frame)["method"].as_string().value_or(""));
  };
  const auto answer = [&](const std::string& frame, std::string_view body) {
    server.say(
        fmt::format(R"({{"jsonrpc":"2.0","id":{},{}}})", json::to_text(parsed(frame)["id"]), body));
  };
  std::string frame = server.heard();
  ASSERT_EQ(method_of(frame), "initialize");
  answer(frame, R"("result":{})");
  EXPECT_EQ(method_of(server.heard()), "initialized");
  frame = server.heard();
  ASSERT_EQ(method_of(frame), "thread/start");
  answer(frame, R"("result":{"thread":{"id":"th"}})");
  frame = server.heard();
  ASSERT_EQ(method_of(frame), "turn/start");
  // The run knows its thread but not its turn yet, so the interrupt is held. The answer that
  // follows names the turn "tu", which is still not enough: turn/started has not come.
  client->interrupt();
  answer(frame, R"("result":{"turn":{"id":"tu","status":"inProgress"}})");

  // The turn is slow to run; whatever interrupt comes meanwhile is refused, as Codex does.
  int refused = 0;
  // One deadline for the whole loop: it watches for two seconds, and an interrupt sent too early
  // would be refused and counted.
  const auto slow_start_ends = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (auto early = server.heard_by(slow_start_ends)) {
    EXPECT_EQ(method_of(*early), "turn/interrupt");
    answer(*early, R"("error":{"code":-32600,"message":"no active turn to interrupt"})");
    ++refused;
  }
  EXPECT_EQ(refused, 0);
  server.say(
      R"({"jsonrpc":"2.0","method":"turn/started","params":{"threadId":"th","turn":{"id":"tu","status":"inProgress"}}})");
  // A limit rather than heard(), so that an interrupt that never comes is reported as a failure
  // instead of hanging the test.
  const auto interrupt =
      server.heard_by(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  if (interrupt) {
    EXPECT_EQ(method_of(*interrupt), "turn/interrupt");
    EXPECT_EQ(json::to_text(parsed(*interrupt)["params"]), R"({"threadId":"th","turnId":"tu"})");
    answer(*interrupt, R"("result":{})");
  }
  // Ends the turn in either case, so that run_turn can return and the join below can finish.
  server.say(fmt::format(
      R"({{"jsonrpc":"2.0","method":"turn/completed","params":{{"threadId":"th","turn":{{"id":"tu","status":"{}"}}}}}})",
      interrupt ? "interrupted" : "completed"));
  running.join();
  // Checked only after the join: an ASSERT returns from the test, and destroying a thread that is
  // still joinable ends the program.
  ASSERT_TRUE(interrupt.has_value()) << "the turn was never interrupted";
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->interrupted);
}

}  // namespace
}  // namespace pelmora::tessary::runtime
