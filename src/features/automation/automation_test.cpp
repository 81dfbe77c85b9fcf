/*
 * Exercises the automation endpoint end to end: each RPC call goes over a raw socket to the
 * loopback server of a running `Automation`, and the test body plays the UI by calling `claim` and
 * `complete` itself. The port and token of a call come from the endpoint file, so `start` must
 * come before the first call. A call that waits for the UI blocks its thread, which is why such
 * calls run in `std::async` while the test watches the recorded events for their id. What happened
 * to a request or task is then read back from the operation log as a list of statuses.
 */
#include "features/automation/automation.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/json/json.h"
#include "core/net/testing/raw_client.h"
#include "core/platform/files.h"
#include "core/platform/process.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::automation {
namespace {

using namespace std::chrono_literals;

// One HTTP reply. A body that isn't JSON, such as the plain text of a 415, makes `receipt` give a
// default `Value` instead of failing, and `error` gives "" where the receipt holds no error text.
// `error` copies its text because the receipt it reads is a temporary.
struct Answer {
  int status = 0;
  std::string body;
  json::Value receipt() const { return json::parse(body).value_or(json::Value()); }
  std::string error() const { return std::string(receipt()["error"].as_string().value_or("")); }
};

// The fixture does not start the endpoint, because several tests check what happens before a start
// or across two of them. The UI likewise counts as absent until a test calls `set_ui_ready(true)`.
class AutomationTest : public testing::Test {
 protected:
  // The overview callback reads `overview_` anew at each call, so a test can change the desktop's
  // state under a running endpoint. The short `ui_wait` bounds the tests in which nobody completes
  // a request.
  AutomationTest()
      : journal_(folder_ / "logs", events_, clock_, [](WallTime) { return 0min; }),
        automation_(
            {.data_folder = folder_ / "data",
             .events = events_,
             .clock = clock_,
             .journal = journal_,
             .overview = [this] { return overview_; },
             .locate_codex = [] { return Result<Path>(Path("/usr/bin/codex")); },
             .codex_home = [] { return std::optional<Path>(); },
             .cli_status = [] { return Result<json::Value>(json::Object{{"enabled", false}}); },
             .ui_wait = 2s}) {}

  // Reads the file afresh every time, since a restart publishes another token. It needs a running
  // endpoint: `stop` removes the file.
  Endpoint endpoint() const {
    return must(json::parse<Endpoint>(folder_.read("data/cli-endpoint.json")));
  }

  /// One call with the exact head given; the right Host, token and type unless overridden.
  Answer call(std::string body, std::vector<std::string> head = {}) const {
    const Endpoint at = endpoint();
    // "Connection: close" makes the server end the connection after its reply; `read_to_end`
    // relies on that to know that the reply is whole.
    std::string request = "POST /rpc HTTP/1.1\r\nConnection: close\r\n";
    bool has_host = false, has_authorization = false, has_type = false;
    // A given line suppresses the default of the same name and is sent as it stands, in the given
    // order. Two Host lines therefore both reach the server, which the cases about the first Host
    // depend on. The names are matched with their exact case.
    for (const auto& line : head) {
      has_host |= line.starts_with("Host:");
      has_authorization |= line.starts_with("Authorization:");
      has_type |= line.starts_with("Content-Type:");
      request += line + "\r\n";
    }
    if (!has_host) request += "Host: 127.0.0.1:" + std::to_string(at.port) + "\r\n";
    if (!has_authorization) request += "Authorization: Bearer " + at.token + "\r\n";
    if (!has_type) request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    net::RawClient client(at.port);
    client.send(request);
    const std::string reply = client.read_to_end();
    Answer answer;
    // The status line starts with "HTTP/1.1 ", which is nine characters, so in "HTTP/1.1 403
    // Forbidden" the three characters from index 9 are "403".
    answer.status = std::stoi(reply.substr(9, 3));
    // The body starts behind the blank line, four characters after the start of "\r\n\r\n".
    answer.body = reply.substr(reply.find("\r\n\r\n") + 4);
    return answer;
  }

  // Always sends a "params" member, even when the caller gives none. A body without it, or in the
  // array form, has to go through `call`.
  Answer method(std::string_view name, json::Value params = {}) const {
    return call(json::to_text(json::Object{{"method", std::string(name)}, {"params", params}}));
  }

  // Keeps the order of `recent_operations`, which follows the log files and not the time stamps of
  // the entries. A request that went well reads as {"pending", "completed"}.
  std::vector<std::string> statuses(std::string_view id) const {
    std::vector<std::string> found;
    for (const auto& entry : automation_.recent_operations()) {
      if (entry.id == id) found.push_back(entry.status);
    }
    return found;
  }

  /// The id of the request that the UI was last told of.
  std::string last_request_id() const {
    // Gives "" until the first event, so tests can poll for a non-empty id. Once there has been an
    // earlier request that no longer works, and they wait for the number of events instead.
    const auto requests = events_.payloads("desktop-cli-request");
    return requests.empty() ? "" : std::string(requests.back()["id"].as_string().value_or(""));
  }

  // The order of these members matters. The journal uses the folder, the events and the clock, and
  // the endpoint refers to all of them, so it is built last and destroyed first, while what it
  // still uses in its destructor is alive.
  TempDir folder_;
  ManualClock clock_;
  ipc::RecordedEvents events_;
  // The relay starts out not ready, which is the state in which "codex.resolve" is refused.
  json::Value overview_ = json::Object{{"desktopRunning", true}, {"relayReady", false}};
  OperationJournal journal_;
  mutable Automation automation_;
};

TEST_F(AutomationTest, PublishesAnOwnerOnlyEndpointAndKeepsItWhileRunning) {
  must(automation_.start());
  // Kept in a variable because the port is still needed after `stop` has removed the file.
  const Endpoint first = endpoint();
  EXPECT_EQ(first.token.size(), 72u);
  EXPECT_TRUE(must(platform::is_owner_only(folder_ / "data/cli-endpoint.json")));
  // A second start while the endpoint runs must change nothing: a new token here would lock out a
  // CLI that has already read the file.
  must(automation_.start());
  EXPECT_EQ(endpoint().token, first.token);

  automation_.stop();
  EXPECT_FALSE(folder_.has("data/cli-endpoint.json"));
  EXPECT_FALSE(net::RawClient::can_connect(first.port));
  must(automation_.start());
  // Only the tokens are compared, since the system may hand out a port again that was just
  // released.
  EXPECT_NE(endpoint().token, first.token);
}

TEST_F(AutomationTest, RefusesWhatIsNotACallOfTheDesktopCli) {
  must(automation_.start());
  const std::string status = R"({"method":"desktop.status"})";
  const std::string token = endpoint().token;
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> head;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", status, {"Authorization: x"}, 403},
      {"array form", R"(["desktop.status", null])", {}, 200},
      {"charset", status, {"Content-Type: application/json; charset=utf-8"}, 200},
      {"suffix", status, {"Content-Type: application/rpc+json"}, 200},
      {"lower-case scheme", status, {"Authorization: bearer " + token}, 403},
      {"one more character", status, {"Authorization: Bearer " + token + "a"}, 403},
      {"an origin", status, {"Origin: pelmora://localhost"}, 403},
      {"localhost", status, {"Host: localhost:" + std::to_string(endpoint().port)}, 403},
      {"no port", status, {"Host: 127.0.0.1"}, 403},
      {"another host", status, {"Host: rebound.example:" + std::to_string(endpoint().port)}, 403},
      {"an empty host", status, {"Host: "}, 403},
      // The first Host counts.
      {"the right host first",
       status,
       {"Host: 127.0.0.1:" + std::to_string(endpoint().port), "Host: rebound.example"},
       200},
      {"the right host second",
       status,
       {"Host: rebound.example", "Host: 127.0.0.1:" + std::to_string(endpoint().port)},
       403},
      {"unknown method", R"({"method":"desktop.Status"})", {}, 400},
      {"trailing blank", R"({"method":"desktop.status "})", {}, 400},
      {"not JSON", "method", {}, 400},
      {"text type", status, {"Content-Type: text/plain"}, 415},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    const Answer answer = call(each.body, each.head);
    EXPECT_EQ(answer.status, each.status);
    // Every refusal of access carries the same text, so the caller does not learn which of the
    // checks failed.
    if (each.status == 403) EXPECT_EQ(answer.error(), "本机访问未授权");
  }
  // The body's refusals name what is wrong with it, and where.
  const struct {
    std::string body;
    std::vector<std::string> head;
    int status;
    std::string text;
  } refusals[] = {
      {R"({"method":"desktop.status"})",
       {"Content-Type: text/plain"},
       415,
       "Expected request with `Content-Type: application/json`"},
      {std::string(20'000, ' '),
       {"Content-Type: text/plain"},
       415,
       "Expected request with `Content-Type: application/json`"},
      {std::string(20'000, ' '),
       {},
       413,
       "Failed to buffer the request body: length limit exceeded"},
      {R"({"method":"desktop.status"} x)", {}, 400, "Failed to parse the request body as JSON: "},
      {R"({"params":{}})",
       {"Authorization: x"},
       422,
       "Failed to deserialize the JSON body into the target type: missing field `method`"},
      {R"({"method":5})",
       {},
       422,
       "Failed to deserialize the JSON body into the target type: method: "},
      {"[]",
       {},
       422,
       "Failed to deserialize the JSON body into the target type: invalid length 0, expected "
       "struct Request with 2 elements"},
      {"5",
       {},
       422,
       "Failed to deserialize the JSON body into the target type: invalid type: integer `5`, "
       "expected struct Request"},
  };
  // Together these cases fix the order of the checks: content type, length, JSON syntax, shape,
  // access, method. For example, 20,000 blanks sent as text/plain give 415 and not 413, and a body
  // without "method" gives 422 even with a wrong token.
  for (const auto& each : refusals) {
    // Cuts the trace short, as two of the bodies are 20,000 blanks.
    SCOPED_TRACE(each.body.substr(0, 40));
    const Answer answer = call(each.body, each.head);
    EXPECT_EQ(answer.status, each.status);
    // Compares the start alone, because some of these texts go on with the parser's own details.
    EXPECT_TRUE(answer.body.starts_with(each.text)) << answer.body;
  }
  // A wrong token is refused before the method is looked at.
  EXPECT_EQ(call(R"({"method":"nothing"})", {"Authorization: x"}).status, 403);
  EXPECT_EQ(call(status).receipt()["result"]["desktopRunning"].as_bool(), true);
  // Neither the refused calls nor "desktop.status" may send a log event.
  EXPECT_TRUE(events_.payloads("desktop-cli-log").empty());
}

TEST_F(AutomationTest, HandsARequestToTheUiAndAnswersWhatTheUiCompletes) {
  must(automation_.start());
  EXPECT_EQ(method("desktop.settings.get").error(),
            "请先登录 Desktop，待界面加载完成后再执行管理操作。");
  automation_.set_ui_ready(true);

  // `method` returns once `complete` has been called, so it must not run on the thread that has to
  // call it.
  auto answer = std::async(std::launch::async, [&] { return method("desktop.settings.get"); });
  ASSERT_TRUE(eventually([&] { return !last_request_id().empty(); }));
  const std::string id = last_request_id();
  EXPECT_TRUE(automation_.claim(id));
  // A claim succeeds once per request, so two takers can't both carry out the same operation.
  EXPECT_FALSE(automation_.claim(id));
  EXPECT_TRUE(automation_.request_active(id));
  automation_.complete(id, "desktop.settings.get", json::Object{{"networkProxy", "direct"}},
                       std::nullopt);
  EXPECT_EQ(answer.get().body, R"({"result":{"networkProxy":"direct"}})");
  EXPECT_EQ(statuses(id), (std::vector<std::string>{"pending", "completed"}));
  EXPECT_FALSE(automation_.request_active(id));
  // The request has already been answered, so this late completion is dropped: the log still holds
  // two entries.
  automation_.complete(id, "desktop.settings.get", std::nullopt, "late");
  EXPECT_EQ(statuses(id).size(), 2u);
}

// What the caller is told depends on the claim. An unclaimed request has certainly not been
// carried out and ends as "cancelled"; a claimed one may have been, so it ends as "unknown" with
// the advice not to retry.
TEST_F(AutomationTest, EndsARequestThatTheUiNeverAnswers) {
  must(automation_.start());
  automation_.set_ui_ready(true);
  EXPECT_EQ(method("desktop.open", json::Object{{"page", "lab"}}).error(),
            "Desktop 尚未接收操作，本次请求已取消。请确认已登录。");
  EXPECT_EQ(statuses(last_request_id()), (std::vector<std::string>{"pending", "cancelled"}));

  auto claimed = std::async(std::launch::async, [&] { return method("desktop.service.stop"); });
  // Waits for the second event, because `last_request_id` already gives the id of the first
  // request.
  ASSERT_TRUE(eventually([&] { return events_.payloads("desktop-cli-request").size() == 2; }));
  const std::string id = last_request_id();
  EXPECT_TRUE(automation_.claim(id));
  EXPECT_EQ(claimed.get().error(), "操作结果未确认，请检查 Desktop 状态，勿自动重试。");
  // The caller has been told that the outcome is unconfirmed, so a completion that comes now must
  // not turn the entry into "completed".
  automation_.complete(id, "desktop.service.stop", json::Value(true), std::nullopt);
  EXPECT_EQ(statuses(id), (std::vector<std::string>{"pending", "unknown"}));
}

TEST_F(AutomationTest, AnswersEveryPendingRequestWhenTheUiGoesAway) {
  must(automation_.start());
  automation_.set_ui_ready(true);
  auto claimed = std::async(std::launch::async, [&] { return method("desktop.service.start"); });
  ASSERT_TRUE(eventually([&] { return !last_request_id().empty(); }));
  // Claimed before the second request is sent, while the last id can still mean only this one.
  EXPECT_TRUE(automation_.claim(last_request_id()));
  auto waiting = std::async(std::launch::async, [&] { return method("desktop.providers.list"); });
  ASSERT_TRUE(eventually([&] { return events_.payloads("desktop-cli-request").size() == 2; }));

  // Both calls are answered by this one step, each with the text that fits whether it was claimed.
  automation_.set_ui_ready(false);
  EXPECT_EQ(claimed.get().error(),
            "Desktop 会话已结束，操作结果未确认，请检查 Desktop 状态，勿自动重试。");
  EXPECT_EQ(waiting.get().error(), "Desktop 会话已结束，本次操作已取消。");
}

TEST_F(AutomationTest, RefusesASeventeenthRequestWhileSixteenArePending) {
  must(automation_.start());
  automation_.set_ui_ready(true);
  std::vector<std::future<Answer>> pending;
  for (int index = 0; index < 16; ++index) {
    pending.push_back(std::async(std::launch::async, [&] { return method("desktop.open"); }));
  }
  // All sixteen must be registered before the next call, or that call could take a free place and
  // wait for the UI itself. Unclaimed requests count towards the limit too.
  ASSERT_TRUE(eventually([&] { return events_.payloads("desktop-cli-request").size() == 16; }));
  const Answer refused = method("desktop.open");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.error(), "Desktop 正在处理其他操作，请稍后重试");
  automation_.stop();
  // None of them was claimed, so each may be told that it was cancelled.
  for (auto& each : pending) EXPECT_EQ(each.get().error(), "本机访问已关闭，本次操作已取消。");
}

TEST_F(AutomationTest, GuardsRunAChangeOnlyForAClaimedLiveRequest) {
  // Makes a change that records whether it ran and returns 7, so a test sees both that a refused
  // change was not run and that the result of a permitted one comes through.
  const auto change = [](bool& ran) {
    return [&ran]() -> Result<int> {
      ran = true;
      return 7;
    };
  };
  bool ran = false;
  // Without a request id the change does not come from the endpoint, so it runs even while the
  // endpoint is off.
  EXPECT_EQ(must(automation_.run(std::nullopt, change(ran))), 7);
  EXPECT_TRUE(ran);

  ran = false;
  EXPECT_EQ(failure_of(automation_.run("x", change(ran))), "本机访问已关闭，本次操作未执行。");
  must(automation_.start());
  automation_.set_ui_ready(true);
  auto answer = std::async(std::launch::async, [&] { return method("desktop.settings.set"); });
  ASSERT_TRUE(eventually([&] { return !last_request_id().empty(); }));
  const std::string id = last_request_id();
  constexpr std::string_view kEnded = "本次请求已结束，未继续执行操作。请检查 Desktop 当前状态。";
  // The request is live but not yet claimed, and that alone is enough to refuse the change.
  EXPECT_EQ(failure_of(automation_.run(id, change(ran))), kEnded);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(automation_.claim(id));
  EXPECT_EQ(must(automation_.run(id, change(ran))), 7);
  EXPECT_TRUE(ran);

  // The guard measures the deadline by this clock: the request got 2 s, so 3 s later its claim no
  // longer permits a change.
  clock_.advance(3s);  // Past the deadline.
  ran = false;
  EXPECT_EQ(failure_of(automation_.run(id, change(ran))), kEnded);
  EXPECT_FALSE(ran);
  answer.get();
}

TEST_F(AutomationTest, FollowsACodexTaskToItsOneEnd) {
  must(automation_.start());
  const std::uint32_t own = platform::current_process_id();
  struct Refused {
    json::Value params;
  };
  // Refused are pid 0, the desktop's own pid, a relative folder, a folder of 4097 characters, a
  // command in the wrong case, and an array that lacks its third element.
  for (const json::Value& params :
       {json::Value(json::Object{{"pid", 0}, {"cwd", "/work"}, {"command", "exec"}}),
        json::Value(json::Object{{"pid", own}, {"cwd", "/work"}, {"command", "exec"}}),
        json::Value(json::Object{{"pid", 1}, {"cwd", "work"}, {"command", "exec"}}),
        json::Value(
            json::Object{{"pid", 1}, {"cwd", "/" + std::string(4096, 'a')}, {"command", "exec"}}),
        json::Value(json::Object{{"pid", 1}, {"cwd", "/work"}, {"command", "Exec"}}),
        json::Value(json::Array{1, "/work"})}) {
    EXPECT_EQ(method("codex.task.start", params).error(), "任务信息无效");
  }

  // A child of this test stands for the desktop CLI that reports the run.
  platform::Child reporter =
      must(platform::Child::start({.program = "/bin/sleep", .arguments = {"30"}}));
  // The array form gives pid, folder and command by position. The pid belongs to a live child, so
  // the watcher has a process to follow.
  const json::Value task = json::Array{reporter.id(), "/work", "exec"};
  const auto start = [&] {
    return std::string(
        method("codex.task.start", task).receipt()["result"]["id"].as_string().value_or(""));
  };
  const std::string first = start();
  ASSERT_EQ(first.size(), 36u);
  // One task is recorded at a time; the next start succeeds once this one has ended.
  EXPECT_EQ(method("codex.task.start", task).error(), "正在记录其他 CLI 任务，请稍后重试");
  EXPECT_EQ(method("codex.task.running", json::Object{{"id", first}}).body, R"({"result":{}})");
  // An unknown id gets the same empty answer as a known one and adds nothing to the log of the
  // open task.
  EXPECT_EQ(method("codex.task.running", json::Object{{"id", "other"}}).body, R"({"result":{}})");
  // 0.0 is no exit code, so that run failed; a second finish finds nothing to end.
  EXPECT_EQ(method("codex.task.finish", json::Object{{"id", first}, {"exitCode", 0.0}}).body,
            R"({"result":{}})");
  method("codex.task.finish", json::Object{{"id", first}, {"exitCode", 0}});
  EXPECT_EQ(statuses(first), (std::vector<std::string>{"starting", "running", "failed"}));

  // A task may finish without ever having been reported as running.
  const std::string second = start();
  method("codex.task.finish", json::Object{{"id", second}, {"exitCode", 0}});
  EXPECT_EQ(statuses(second), (std::vector<std::string>{"starting", "completed"}));

  const std::string third = start();
  // The watcher is a thread of its own, named for process viewers, which on Linux keep the first
  // 15 bytes of a name.
  const auto watchers = [] {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::string name;
      std::getline(std::ifstream(task.path() / "comm"), name);
      count += name == std::string_view("desktop-cli-task").substr(0, 15);
    }
    return count;
  };
  EXPECT_TRUE(eventually([&] { return watchers() > 0; }));
  // No finish is ever sent for this task, so its end can come only from the watcher, which sees
  // the process go.
  reporter.kill_tree();
  ASSERT_TRUE(eventually([&] { return statuses(third).size() == 2; }));
  EXPECT_EQ(statuses(third), (std::vector<std::string>{"starting", "exited"}));

  const json::Value logs = method("desktop.logs").receipt()["result"];
  EXPECT_TRUE(logs["operations"].elements().empty());
  const auto tasks = logs["tasks"].elements();
  // Three entries of the first task, two of the second and two of the third; the refused starts
  // left none. Index 2 is the failed end without an exit code, index 4 the completed one with 0,
  // index 6 the exit that the watcher noted.
  ASSERT_EQ(tasks.size(), 7u);
  EXPECT_EQ(tasks[0]["task"]["command"].as_string(), "exec");
  EXPECT_EQ(tasks[2].find("exitCode"), nullptr);
  EXPECT_EQ(tasks[4]["exitCode"].as_i64(), 0);
  EXPECT_EQ(tasks[6].find("exitCode"), nullptr);
}

TEST_F(AutomationTest, EndsOpenTasksWhenAccessGoesOffAndClosesThemOutAtTheNextStart) {
  must(automation_.start());
  platform::Child reporter =
      must(platform::Child::start({.program = "/bin/sleep", .arguments = {"30"}}));
  const std::string id =
      std::string(method("codex.task.start", json::Array{reporter.id(), "/work", "review"})
                      .receipt()["result"]["id"]
                      .as_string()
                      .value_or(""));
  // The disable answers its own call although it stops the server that carries it.
  const Answer disabled = method("desktop.access.disable");
  // The reply is what `cli_status` of the fixture returns.
  EXPECT_EQ(disabled.body, R"({"result":{"enabled":false}})");
  EXPECT_FALSE(automation_.running());
  // The reporter is still alive, but nobody follows it any more, so the task ends as "unknown" and
  // not as "exited".
  EXPECT_EQ(statuses(id), (std::vector<std::string>{"starting", "unknown"}));

  // A request whose last entry was still open is closed out once, at the next start.
  journal_.append(nullptr, {.id = "lost", .method = "desktop.open", .status = "pending"});
  must(automation_.start());
  EXPECT_EQ(statuses("lost"), (std::vector<std::string>{"pending", "unknown"}));
  // The second start finds the "unknown" entry of the first and must not add another.
  automation_.stop();
  must(automation_.start());
  EXPECT_EQ(statuses("lost"), (std::vector<std::string>{"pending", "unknown"}));
}

TEST_F(AutomationTest, KeepsAnOperationEndedWhoseEndLiesInTheFileOfAnEarlierDay) {
  // The task began while the clock stood a day ahead (or the time zone lay further east) and
  // ended after it had been put back: its end is in the file that sorts first.
  const auto entry = [](std::string_view id, std::string_view status, std::int64_t at_ms) {
    // Doubled braces are literal ones to fmt. Each entry is one JSON object on a line of its own,
    // as the log files hold them.
    return fmt::format(R"({{"id":"{}","atMs":{},"method":"codex.task","status":"{}",)"
                       R"("task":{{"pid":42,"cwd":"/work","command":"exec"}}}})"
                       "\n",
                       id, at_ms, status);
  };
  folder_.write("logs/cli-2026-03-10.jsonl", entry("travelled", "starting", 1'773'136'800'000) +
                                                 entry("travelled", "running", 1'773'136'800'100) +
                                                 entry("open", "running", 1'773'136'800'200));
  folder_.write("logs/cli-2026-03-09.jsonl", entry("travelled", "completed", 1'773'043'200'000));

  // Starts twice, because an entry closed out by the first start must count as ended for the
  // second.
  for (int start = 0; start < 2; ++start) {
    must(automation_.start());
    automation_.stop();
  }
  // The end is listed first because the file of 9 March is read before that of 10 March. An end
  // found anywhere counts, even ahead of "starting", so no "unknown" is added.
  EXPECT_EQ(statuses("travelled"), (std::vector<std::string>{"completed", "starting", "running"}));
  // One that is still open is closed out once, into today's file, which sorts first.
  EXPECT_EQ(statuses("open"), (std::vector<std::string>{"unknown", "running"}));
}

TEST_F(AutomationTest, ResolvesCodexOnlyWhileTheRelayIsReady) {
  must(automation_.start());
  EXPECT_EQ(method("codex.resolve").error(),
            "请先在 Pelmora Desktop 中开启中转服务，并确认本机配置已接入。");
  // Takes effect at the next call, without a restart.
  overview_ = json::Object{{"relayReady", true}};
  EXPECT_EQ(method("codex.resolve").body,
            R"({"result":{"codexHome":null,"path":"/usr/bin/codex"}})");
  const auto log = automation_.recent_operations();
  // The refused call was logged and the successful one was not.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "codex.resolve");
  EXPECT_EQ(log[0].status, "failed");
}

}  // namespace
}  // namespace pelmora::automation
