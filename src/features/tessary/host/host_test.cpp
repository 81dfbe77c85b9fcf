/*
 * Runs a `TessaryHost` against an in-memory back end and checks what each phone is sent. The
 * fixture binds the host's commands, coordinator, notes, notices and clock to maps, vectors and a
 * plain number that a test can change midway. A typical test says hello for a peer, which ties it
 * to a phone's device id, then sends a request and reads the last message sent. Answers are read
 * as soon as `handle` returns, so the tests rely on it answering before it returns. GoogleTest
 * builds a new fixture for each test, so no state carries over.
 */
#include "features/tessary/host/host.h"

#include <map>

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "features/p2p/control_frame.h"

namespace pelmora::tessary::host {
namespace {

using json::Value;

// For text that must be valid JSON: `value()` throws on a parse error, so a slip in a test's
// literal fails that test at once.
Value parse(std::string_view text) {
  return json::parse<Value>(text).value();
}

// The back end's commands as the host sees them: each answers from a table, and what the host
// sends to a phone is kept.
struct FakeBackEnd {
  // `std::less<>` lets `invoke` look a name up by `std::string_view` without building a string.
  std::map<std::string, std::function<Result<Value>(const Value&)>, std::less<>> commands;
  // Peer and message in the order of sending, across all phones.
  std::vector<std::pair<std::string, Value>> sent;
  std::vector<std::string> calls;
  std::mutex mutex;

  // Sends are caught before the table is consulted, so they always succeed here. The lock is held
  // while a command runs, so a command in the table must not call back into `invoke`.
  Result<Value> invoke(std::string_view name, const Value& args) {
    std::lock_guard lock(mutex);
    if (name == "p2p_send_tessary") {
      sent.emplace_back(std::string(*args["peer"].as_string()), args["msg"]);
      return Value();
    }
    calls.emplace_back(name);
    const auto command = commands.find(name);
    // A test can leave a command out on purpose: the call then fails like a broken store.
    if (command == commands.end()) return fail("没有命令 " + std::string(name));
    return command->second(args);
  }
  std::vector<Value> sent_to(std::string_view peer) {
    std::vector<Value> messages;
    for (const auto& [to, message] : sent) {
      if (to == peer) messages.push_back(message);
    }
    return messages;
  }
  // Needs at least one message sent before; `back()` on an empty vector is undefined.
  Value last() { return sent.back().second; }
};

// One thread in each allowed project, so withdrawing a project hides exactly one. Only t1 has a
// pending approval, a1.
const char* kThreads = R"([
  {"id":"t1","opaqueThreadToken":"o1","projectId":"p1","epoch":"e","title":"一","state":"running","lastSeq":3,
   "updatedAt":1,"owner":"tessary","ownerGeneration":1,"latestOperation":null,
   "pendingApprovals":[{"approvalId":"a1","operationId":"op1","threadId":"t1","summary":"s","state":"pending","expiresAt":9,"updatedAt":1}]},
  {"id":"t2","opaqueThreadToken":"o2","projectId":"p2","epoch":"e","title":"二","state":"succeeded","lastSeq":1,
   "updatedAt":1,"owner":"idle","ownerGeneration":0,"latestOperation":null,"pendingApprovals":[]}
])";

class TessaryHostTest : public ::testing::Test {
 protected:
  // Gives each test a working set of commands. Those that capture `this` read the fixture's
  // members at call time, so a test can change the data or replace a whole command after the host
  // is built.
  TessaryHostTest() {
    back_end_.commands["tessary_directory_threads"] = [](const Value& args) -> Result<Value> {
      // Only phone-a has threads. Any other device gets an empty directory, on which the tests
      // with phone-b depend.
      if (args["phoneDeviceId"].as_string() != "phone-a") return parse("[]");
      return parse(kThreads);
    };
    back_end_.commands["tessary_codex_threads"] = [](const Value&) -> Result<Value> {
      // k2 lies in p9, which is not among `projects_`, so the host has to filter it out.
      return parse(R"([{"codexThreadId":"k1","projectId":"p1","title":"本机","updatedAt":1},
                       {"codexThreadId":"k2","projectId":"p9","title":"别处","updatedAt":1}])");
    };
    back_end_.commands["tessary_timeline_page"] = [](const Value& args) -> Result<Value> {
      // Any thread id gets a page that ends at sequence 10 of epoch E, so a subscription made from
      // it expects 11 next.
      return parse(
          R"({"threadId":")" + std::string(*args["input"]["threadId"].as_string()) +
          R"(","epoch":"E","verdict":"ok","startSeq":0,"endSeq":10,"hasNewer":false,"events":[]})");
    };
    back_end_.commands["tessary_find_operation_by_client"] =
        [this](const Value& args) -> Result<Value> {
      // Finds what `submit_turn` stored below; null means that the client operation id is new.
      const auto found = stored_.find(std::string(*args["clientOperationId"].as_string()));
      return found == stored_.end() ? Value() : found->second;
    };
    back_end_.commands["tessary_approval_thread"] = [this](const Value& args) -> Result<Value> {
      // Keeps the thread of an approval even after it has been decided and has left the pending
      // list.
      const auto found = approval_threads_.find(std::string(*args["approvalId"].as_string()));
      return found == approval_threads_.end() ? Value() : Value(found->second);
    };
    back_end_.commands["p2p_take_tessary_upload"] = [](const Value& args) -> Result<Value> {
      // The path shows which upload was claimed: u2 becomes /uploads/u2.
      return parse(R"({"path":"/uploads/)" + std::string(*args["uploadId"].as_string()) +
                   R"(","size":12})");
    };
    HostCoordinator coordinator{
        .submit_turn = [this](const runtime::SubmitTurnRequest& request)
            -> Result<runtime::AcceptedOperation> {
          // As the workspace and the adoption refuse a Codex thread outside the projects.
          if (request.codex_thread_id == "k-elsewhere")
            return fail(codex::kCodexThreadInaccessible);
          // Reached only past the refusal above, so `submitted_` holds the turns that the
          // coordinator took, repeats included.
          submitted_.push_back(request);
          // The last member tells a repeat. It is read before the id is stored below, so the first
          // c2 gives false and the second gives true.
          const runtime::AcceptedOperation accepted{"op-" + request.client_operation_id,
                                                    request.client_operation_id, "t1", "accepted",
                                                    stored_.contains(request.client_operation_id)};
          stored_[request.client_operation_id] =
              parse(R"({"operationId":"op-)" + request.client_operation_id +
                    R"(","clientOperationId":")" + request.client_operation_id +
                    R"(","threadId":"t1","deliveryState":"accepted"})");
          return accepted;
        },
        .resolve_approval = [this](const std::string& id,
                                   const std::string& decision) -> Result<TessaryApprovalRecord> {
          // Records each decision that gets this far, so a test can tell a refusal made by the
          // host from one made later.
          resolved_.push_back(id);
          // The request is an empty object without a summary, which makes the host fall back to
          // its standard text.
          return TessaryApprovalRecord{.approval_id = id,
                                       .operation_id = "op1",
                                       .thread_id = "t1",
                                       .state = decision,
                                       .request = parse("{}"),
                                       .expires_at = 9};
        },
        .cancel_turn = [](const std::string& operation_id,
                          const std::string&) -> Result<runtime::CancelOutcome> {
          // The id "done" stands for an operation that has ended; every other id counts as active.
          return operation_id == "done" ? runtime::CancelOutcome::NotFound
                                        : runtime::CancelOutcome::Active;
        },
        .resume_thread_queue = [](const std::string&, const std::string&) -> Result<> {
          return {};
        },
        .recheck_ownership = [](const std::string& thread_id,
                                std::int64_t generation) -> Result<TessaryOwnershipRecord> {
          return TessaryOwnershipRecord{thread_id, "tessary", generation + 1, std::nullopt};
        },
    };
    host_ = std::make_unique<TessaryHost>(HostOptions{
        .desktop_device_id = "desk",
        .runtime_id = "run",
        .max_concurrent_runners = 3,
        .projects = [this] { return projects_; },
        .invoke = [this](std::string_view name,
                         Value args) { return back_end_.invoke(name, args); },
        .coordinator = coordinator,
        .note =
            [this](std::string_view kind, std::string text, std::optional<std::string>) {
              notes_.push_back(std::string(kind) + " " + text);
            },
        .notify = [this](const LocalNotice& notice) { notices_.push_back(notice.kind); },
        .now_ms = [this] { return now_; }});
  }

  // `body` is spliced in as raw JSON and must be valid by itself. `id` is what the answer carries
  // in `replyTo`.
  void say(std::string_view peer, std::string_view type, std::string_view body,
           std::string id = "m") {
    host_->handle(std::string(peer),
                  parse(R"({"v":1,"id":")" + id + R"(","type":")" + std::string(type) +
                        R"(","body":)" + std::string(body) + "}"));
  }
  // Binds `peer` to `device` for the requests that follow. Its answer is a sent message too, so
  // counts of `sent` are taken after it.
  void hello(std::string_view peer, std::string_view device) {
    say(peer, "hello",
        R"({"protocolMajor":1,"protocolMinor":5,"role":"mobile","deviceId":")" +
            std::string(device) + R"(","runtimeId":"r","features":[]})",
        "h");
  }
  // The code of the last message sent, or an empty string when its body has none.
  std::string error_code() {
    return std::string(back_end_.last()["body"]["code"].as_string().value_or(""));
  }

  FakeBackEnd back_end_;
  // The host reads this list through a callback, so removing an entry withdraws the project from
  // the next request on.
  std::vector<AllowedProject> projects_{{"p1", "一号", "/w/one"}, {"p2", "二号", "/w/two"}};
  std::map<std::string, Value> stored_;
  std::map<std::string, std::string> approval_threads_{{"a1", "t1"}};
  std::vector<std::string> resolved_;
  std::vector<runtime::SubmitTurnRequest> submitted_;
  std::vector<std::string> notes_;
  std::vector<std::string> notices_;
  // The host's clock in milliseconds; it stands still unless a test moves it.
  std::int64_t now_ = 1'000'000;
  // Declared last and so destroyed first, while the members that its callbacks refer to still
  // exist.
  std::unique_ptr<TessaryHost> host_;
};

TEST_F(TessaryHostTest, AnswersHelloAndRefusesRequestsBeforeIt) {
  // Sent before any hello. The refusal is retryable, since the same request can succeed once the
  // phone has introduced itself.
  say("peer", "directory.get", "{}", "early");
  auto refused = back_end_.last();
  EXPECT_EQ(refused["body"]["code"].as_string(), "hello_required");
  EXPECT_EQ(refused["body"]["retryable"].as_bool(), true);
  EXPECT_EQ(refused["replyTo"].as_string(), "early");

  say("peer", "hello",
      R"({"protocolMajor":1,"protocolMinor":5,"role":"desktop","deviceId":"d","runtimeId":"r","features":[]})");
  // The desktop role is the host's own side, so a peer that claims it is refused, and the hello
  // after it still succeeds.
  EXPECT_EQ(error_code(), "role_conflict");

  hello("peer", "phone-a");
  const auto answer = back_end_.last();
  EXPECT_EQ(answer["type"].as_string(), "hello");
  EXPECT_EQ(answer["replyTo"].as_string(), "h");
  EXPECT_EQ(answer["body"]["maxConcurrentRunners"].as_u64(), 3u);
  // Pins the number of announced features; adding or removing one means changing this count.
  EXPECT_EQ(answer["body"]["features"].elements().size(), 14u);

  // The message is a JSON string and not an object. It has no id to answer to, so the error goes
  // out without `replyTo`.
  host_->handle("peer", Value("{not json"));
  EXPECT_EQ(error_code(), "malformed");
  EXPECT_EQ(back_end_.last().find("replyTo"), nullptr);
}

TEST_F(TessaryHostTest, ShowsOnlyAllowedProjectsAndClosesAWithdrawnOneAtOnce) {
  hello("peer", "phone-a");
  say("peer", "directory.get", "{}");
  auto snapshot = back_end_.last()["body"];
  EXPECT_EQ(snapshot["threads"].elements().size(), 2u);
  // Two local threads come from the back end, but k2 belongs to a project that is not allowed.
  ASSERT_EQ(snapshot["codexThreads"].elements().size(), 1u);
  EXPECT_EQ(snapshot["codexThreads"].elements()[0]["codexThreadId"].as_string(), "k1");
  EXPECT_EQ(snapshot["hosts"].elements()[0]["id"].as_string(), "desk");

  // Subscribes while project two is still allowed, which leaves a live subscription at (E, 10) for
  // the push check further down.
  say("peer", "thread.subscribe", R"({"threadId":"t2","afterSeq":0})");
  EXPECT_EQ(back_end_.last()["type"].as_string(), "timeline.page");

  // The user withdraws project two: its thread is gone from the directory, unreadable, and its
  // pushes stop.
  projects_.pop_back();
  say("peer", "directory.get", "{}");
  EXPECT_EQ(back_end_.last()["body"]["threads"].elements().size(), 1u);
  // Every entry names thread t2. The last one pairs it with project p1, which is still allowed, so
  // the thread must be checked apart from the project.
  const std::vector<std::pair<std::string, std::string>> refused{
      {"timeline.get", R"({"threadId":"t2","afterSeq":0,"limit":10})"},
      {"thread.subscribe", R"({"threadId":"t2","afterSeq":0})"},
      {"turn.cancel", R"({"clientOperationId":"c","operationId":"o","threadId":"t2"})"},
      {"ownership.get", R"({"threadId":"t2"})"},
      {"artifact.list", R"({"threadId":"t2"})"},
      {"thread.queue.resume", R"({"threadId":"t2","blockerOperationId":"o"})"},
      {"turn.submit",
       R"({"clientOperationId":"c9","projectId":"p1","prompt":"x","threadId":"t2"})"},
  };
  for (const auto& [type, body] : refused) {
    SCOPED_TRACE(type);
    say("peer", type, body);
    EXPECT_EQ(error_code(), "thread_not_available");
  }
  // A new turn without a thread has just the project to be judged by, hence the other code.
  say("peer", "turn.submit", R"({"clientOperationId":"c8","projectId":"p2","prompt":"x"})");
  EXPECT_EQ(error_code(), "project_not_available");

  // Sequence 11 is exactly what the earlier subscription to t2 waits for, so the withdrawal is
  // what must hold these pushes back.
  const auto before = back_end_.sent.size();
  host_->publish_timeline(
      {.thread_id = "t2", .epoch = "E", .seq = 11, .kind = "k", .payload = parse("{}")});
  host_->publish_turn_state({.operation_id = "o",
                             .client_operation_id = "c",
                             .thread_id = "t2",
                             .delivery_state = "accepted",
                             .effect_state = "none",
                             .state = "running"});
  EXPECT_EQ(back_end_.sent.size(), before);
  EXPECT_FALSE(host_->thread_allowed("phone-a", "t2"));
  EXPECT_TRUE(host_->thread_allowed("phone-a", "t1"));
}

TEST_F(TessaryHostTest, TellsThePhoneThatALocalThreadOutsideTheProjectsIsOutOfReach) {
  // Covers two ways of being out of reach, a back end that refuses with its own code and a history
  // that names a project outside the list, beside an ordinary failure.
  back_end_.commands["tessary_codex_thread_history"] = [](const Value& args) -> Result<Value> {
    const auto id = std::string(*args["codexThreadId"].as_string());
    if (id == "k-elsewhere") return fail(codex::kCodexThreadInaccessible);
    if (id == "k-broken") return fail("读取会话失败");
    return parse(
        R"({"codexThreadId":")" + id + R"(","projectId":")" + (id == "k1" ? "p1" : "p9") +
        R"(","title":"t","truncated":false,"events":[{"threadId":")" + id +
        R"(","epoch":"codex","seq":1,"kind":"user.message","createdAt":1,"payload":{}}]})");
  };
  hello("peer", "phone-a");
  // What the phone is told, and whether it may ask again.
  const std::vector<std::tuple<std::string, std::string, std::string, bool>> cases{
      {"codex.history.get", R"({"codexThreadId":"k1"})", "codex.history.page", false},
      {"codex.history.get", R"({"codexThreadId":"k2"})", "thread_not_available", false},
      {"codex.history.get", R"({"codexThreadId":"k-elsewhere"})", "thread_not_available", false},
      {"codex.history.get", R"({"codexThreadId":"k-broken"})", "desktop_operation_failed", true},
      {"turn.submit",
       R"({"clientOperationId":"c1","projectId":"p1","prompt":"x","codexThreadId":"k-elsewhere"})",
       "thread_not_available", false},
      {"turn.submit",
       R"({"clientOperationId":"c2","projectId":"p1","prompt":"x","codexThreadId":"k1"})",
       "turn.accepted", false},
  };
  // `retryable` is compared only for errors; in the rows with a normal answer it has no effect. A
  // thread out of reach is final, while a failed read may be tried again.
  for (const auto& [type, body, answer, retryable] : cases) {
    SCOPED_TRACE(body);
    say("peer", type, body, "q");
    const auto reply = back_end_.last();
    EXPECT_EQ(reply["replyTo"].as_string(), "q");
    if (reply["type"].as_string() == "protocol.error") {
      EXPECT_EQ(error_code(), answer);
      EXPECT_EQ(reply["body"]["retryable"].as_bool(), retryable);
    } else {
      EXPECT_EQ(reply["type"].as_string(), answer);
    }
  }
}

TEST_F(TessaryHostTest, GivesTheNewestOfALongLocalHistoryThatOneFrameCarries) {
  // Days of long answers in one local thread: five events that one frame of the link cannot carry.
  back_end_.commands["tessary_codex_thread_history"] = [](const Value&) -> Result<Value> {
    json::Array events;
    // Each event has its own letter, from 'b' for 1 to 'f' for 5, so the text shows which events
    // were kept.
    for (int seq = 1; seq <= 5; ++seq) {
      events.emplace_back(json::Object{
          {"threadId", "k1"},
          {"epoch", "codex"},
          {"seq", seq},
          {"kind", "codex.assistant-message"},
          {"createdAt", seq},
          {"payload",
           json::Object{{"text", std::string(1'000'000, static_cast<char>('a' + seq))}}}});
    }
    return Value(json::Object{{"codexThreadId", "k1"},
                              {"projectId", "p1"},
                              {"truncated", false},
                              {"events", std::move(events)}});
  };
  hello("peer", "phone-a");
  say("peer", "codex.history.get", R"({"codexThreadId":"k1"})");
  const auto page = back_end_.last();
  ASSERT_EQ(page["type"].as_string(), "codex.history.page");
  // The back end said false; the host sets it to true because it dropped an event itself.
  EXPECT_EQ(page["body"]["truncated"].as_bool(), true);
  const auto& events = page["body"]["events"].elements();
  // Five texts of 1,000,000 bytes are too much for one frame and four fit, so exactly one is
  // dropped.
  ASSERT_EQ(events.size(), 4u);
  // Sequence numbers are given anew from 1 while `createdAt` stays: the old event 2 becomes 1, and
  // the old event 5, with its 'f' text, becomes 4.
  EXPECT_EQ(events[0]["seq"].as_u64(), 1u);
  EXPECT_EQ(events[0]["createdAt"].as_u64(), 2u);  // the oldest went
  EXPECT_EQ(events[3]["seq"].as_u64(), 4u);
  EXPECT_EQ(events[3]["payload"]["text"].as_string(), std::string(1'000'000, 'f'));
}

TEST_F(TessaryHostTest, FitsALongTitleAndABlankApprovalIntoTheDirectory) {
  // A thread named by a long prompt, and an approval whose tool gave a blank summary: the
  // directory still goes out, within the protocol's limits.
  const std::string title = std::string(4095, 'x') + "\xF0\x9F\x98\x80";  // 4097 units
  // Edits a fresh copy of the standard threads on each call, so t2 stays as a control.
  back_end_.commands["tessary_directory_threads"] = [&](const Value&) -> Result<Value> {
    auto threads = parse(kThreads);
    auto& first = *(*threads.as_array())[0].as_object();
    first["title"] = Value(title);
    (*first["pendingApprovals"].as_array())[0].as_object()->at("summary") = Value("  ");
    return threads;
  };
  hello("peer", "phone-a");
  say("peer", "directory.get", "{}");
  const auto answer = back_end_.last();
  ASSERT_EQ(answer["type"].as_string(), "directory.snapshot");
  const auto& thread = answer["body"]["threads"].elements()[0];
  // The last character takes two UTF-16 units. Keeping one of them would leave half a character,
  // so it goes as a whole and 4095 units remain.
  EXPECT_EQ(thread["title"].as_string(), std::string(4095, 'x'));
  // A summary of nothing but spaces is replaced by the standard text, as a missing one is.
  EXPECT_EQ(thread["pendingApprovals"].elements()[0]["summary"].as_string(),
            "当前工具请求确认操作");
  // An ordinary title in the same directory is left alone.
  EXPECT_EQ(answer["body"]["threads"].elements()[1]["title"].as_string(), "二");
}

TEST_F(TessaryHostTest, KeepsAnotherPhonesThreadsAndApprovalsAway) {
  // phone-b's directory is empty, so neither t1 nor its approval may be reached through this peer.
  hello("peer-b", "phone-b");
  say("peer-b", "timeline.get", R"({"threadId":"t1","afterSeq":0,"limit":10})");
  EXPECT_EQ(error_code(), "thread_not_available");
  say("peer-b", "approval.resolve",
      R"({"approvalId":"a1","clientOperationId":"c","decision":"approved"})");
  EXPECT_EQ(error_code(), "thread_not_available");

  hello("peer-a", "phone-a");
  say("peer-a", "approval.resolve",
      R"({"approvalId":"a1","clientOperationId":"c","decision":"approved"})");
  const auto state = back_end_.last();
  EXPECT_EQ(state["type"].as_string(), "approval.state");
  // The decided record has no summary in its request, so this is the standard text.
  EXPECT_EQ(state["body"]["summary"].as_string(), "当前工具请求确认操作");
  // The approval's push goes to phone A only.
  const auto sent_b = back_end_.sent_to("peer-b").size();
  // The push names no peer: the host has to choose who gets it by which phone's directory holds
  // t1.
  host_->publish_approval({.approval_id = "a1",
                           .operation_id = "op1",
                           .thread_id = "t1",
                           .state = "approved",
                           .request = parse("{}"),
                           .expires_at = 9});
  EXPECT_EQ(back_end_.sent_to("peer-b").size(), sent_b);
  EXPECT_EQ(back_end_.last()["type"].as_string(), "approval.state");
}

TEST_F(TessaryHostTest, AnswersAResentDecisionOnlyToAPhoneThatSeesTheThread) {
  hello("peer-a", "phone-a");
  hello("peer-b", "phone-b");
  // Returns the state when the decision is answered and the error code when it is refused, so both
  // outcomes can be compared as one string.
  const auto resolve = [this](std::string_view peer, std::string_view approval) {
    say(peer, "approval.resolve",
        R"({"approvalId":")" + std::string(approval) +
            R"(","clientOperationId":"c","decision":"approved"})");
    const auto answer = back_end_.last();
    const auto& body = answer["body"];
    return std::string(
        (answer["type"].as_string() == "approval.state" ? body["state"] : body["code"])
            .as_string()
            .value_or(""));
  };
  EXPECT_EQ(resolve("peer-a", "a1"), "approved");
  // Once decided, the approval is no longer among the thread's pending ones.
  back_end_.commands["tessary_directory_threads"] = [](const Value& args) -> Result<Value> {
    // With the pending list empty, the fixture's link from a1 to its thread is
    // `approval_threads_`.
    if (args["phoneDeviceId"].as_string() != "phone-a") return parse("[]");
    auto threads = parse(kThreads);
    (*(*threads.as_array())[0].as_object())["pendingApprovals"] = Value(json::Array{});
    return threads;
  };
  EXPECT_EQ(resolve("peer-a", "a1"), "approved");  // the store's answer to the repeat
  // The approval exists, but phone-b cannot see its thread. It gets the same code as for an
  // unknown approval below, so the answer does not tell whether a1 exists.
  EXPECT_EQ(resolve("peer-b", "a1"), "thread_not_available");
  EXPECT_EQ(resolve("peer-a", "gone"), "thread_not_available");
  projects_.erase(projects_.begin());  // the user withdraws project one
  EXPECT_EQ(resolve("peer-a", "a1"), "thread_not_available");
  // Five requests, two of which reached the coordinator: the host made the three refusals before
  // passing anything on.
  EXPECT_EQ(resolved_, (std::vector<std::string>{"a1", "a1"}));
}

TEST_F(TessaryHostTest, TakesAttachmentsOnceAndOnlyFromThePhoneThatSentThem) {
  hello("peer-a", "phone-a");
  hello("peer-b", "phone-b");
  say("peer-b", "attachment.upload",
      R"({"uploadId":"u1","name":"p.png","digest":"d","mime":"image/png","size":12})");
  EXPECT_EQ(back_end_.last()["type"].as_string(), "attachment.stored");

  // u1 was uploaded by phone-b, so a turn from phone-a must not use it, even though the id is
  // right.
  say("peer-a", "turn.submit",
      R"({"clientOperationId":"c1","projectId":"p1","prompt":"x","attachmentIds":["u1"]})");
  EXPECT_EQ(error_code(), "attachment_not_available");

  say("peer-a", "attachment.upload",
      R"({"uploadId":"u2","name":"p.png","digest":"d","mime":"image/png","size":12})");
  say("peer-a", "turn.submit",
      R"({"clientOperationId":"c2","projectId":"p1","prompt":"看图","attachmentIds":["u2"]})",
      "s1");
  auto accepted = back_end_.last();
  EXPECT_EQ(accepted["type"].as_string(), "turn.accepted");
  EXPECT_EQ(accepted["body"]["operationId"].as_string(), "op-c2");
  // The refused c1 never reached the coordinator, so c2 is the first entry.
  ASSERT_EQ(submitted_.size(), 1u);
  // The phone named an upload id; the coordinator gets the path at which the back end stored it.
  EXPECT_EQ(submitted_[0].attachment_paths, std::vector<std::string>{"/uploads/u2"});
  // The project id p1 has likewise been turned into the desktop's own folder.
  EXPECT_EQ(submitted_[0].project.path, "/w/one");
  EXPECT_EQ(notices_, std::vector<std::string>{"phone_turn"});

  // The same turn sent again gets its operation back, though its picture is used up; the
  // coordinator still hears of it, to schedule again and keep a fork asked for now. A new turn
  // with that picture is refused.
  say("peer-a", "turn.submit",
      R"({"clientOperationId":"c2","projectId":"p1","prompt":"看图","attachmentIds":["u2"],"forkOnWriterConflict":true})",
      "s2");
  EXPECT_EQ(back_end_.last()["body"]["operationId"].as_string(), "op-c2");
  EXPECT_EQ(back_end_.last()["replyTo"].as_string(), "s2");
  ASSERT_EQ(submitted_.size(), 2u);
  EXPECT_EQ(submitted_[1].client_operation_id, "c2");
  // The repeat is passed on without paths, as the upload was claimed by the first c2.
  EXPECT_TRUE(submitted_[1].attachment_paths.empty());
  EXPECT_TRUE(submitted_[1].fork_on_writer_conflict);
  // Still one notice: the repeat is not announced to the user again.
  EXPECT_EQ(notices_, std::vector<std::string>{"phone_turn"});
  say("peer-a", "turn.submit",
      R"({"clientOperationId":"c3","projectId":"p1","prompt":"x","attachmentIds":["u2"]})");
  // c3 is a new client operation id, so the allowance for repeats does not cover it and the used
  // upload counts.
  EXPECT_EQ(error_code(), "attachment_not_available");
}

TEST_F(TessaryHostTest, PushesTimelineEventsInSequenceAndGapsOtherwise) {
  hello("peer", "phone-a");
  say("peer", "thread.subscribe", R"({"threadId":"t1","afterSeq":0})");  // at (E, 10)
  // Gives the message that the push caused, or null when none was sent.
  const auto push = [&](std::string epoch, std::int64_t seq) {
    const auto before = back_end_.sent.size();
    host_->publish_timeline(
        {.thread_id = "t1", .epoch = epoch, .seq = seq, .kind = "k", .payload = parse("{}")});
    return back_end_.sent.size() == before ? Value() : back_end_.last();
  };
  EXPECT_EQ(push("E", 11)["type"].as_string(), "timeline.event");
  // Sequence 11 has just gone out, so the second one is dropped without a word.
  EXPECT_TRUE(push("E", 11).is_null());
  // 12 is due, so 13 cannot be sent as an event: the phone is told what was expected and what
  // came.
  const auto gap = push("E", 13);
  EXPECT_EQ(gap["type"].as_string(), "sync.gap");
  EXPECT_EQ(gap["body"]["expectedSeq"].as_u64(), 12u);
  EXPECT_EQ(gap["body"]["receivedSeq"].as_u64(), 13u);
  // Another epoch is a gap whatever its number. The expected sequence is still the 12 of the old
  // epoch.
  const auto epoch_gap = push("F", 1);
  EXPECT_EQ(epoch_gap["body"]["epoch"].as_string(), "F");
  EXPECT_EQ(epoch_gap["body"]["expectedSeq"].as_u64(), 12u);
  // Neither gap moved the subscription on, so 12 of epoch E is still accepted as the next event.
  EXPECT_EQ(push("E", 12)["type"].as_string(), "timeline.event");
  // Nobody subscribed to thread two.
  EXPECT_TRUE([&] {
    const auto before = back_end_.sent.size();
    host_->publish_timeline(
        {.thread_id = "t2", .epoch = "E", .seq = 1, .kind = "k", .payload = parse("{}")});
    return back_end_.sent.size() == before;
  }());
}

TEST_F(TessaryHostTest, SendsNothingTooLargeForOneFrameOfTheLink) {
  // Months of long prompts: the directory outgrows what one frame carries. The link would end
  // its writer on such a message and the phone would hear nothing more; the latest prompts are
  // cut instead, as the titles are. A directory that fits keeps them whole.
  const auto too_large = [](const Value& message) {
    return json::to_text(message).size() + 1 > p2p::kControlFrameLimit;
  };
  // Both values are captured by reference, so raising them later changes what the same command
  // returns.
  std::size_t copies = 1;
  std::size_t prompt = 5000;
  back_end_.commands["tessary_directory_threads"] = [&](const Value&) -> Result<Value> {
    auto threads = parse(kThreads);
    auto& first = *(*threads.as_array())[0].as_object();
    first["latestOperation"] = parse(
        R"({"operationId":"op1","clientOperationId":"c1","deviceId":"phone-a","threadId":"t1",
            "projectId":"p1","prompt":"x","deliveryState":"delivered","effectState":"possible",
            "state":"running","createdAt":1,"updatedAt":1})");
    (*first["latestOperation"].as_object())["prompt"] = Value(std::string(prompt, 'x'));
    json::Array many;
    for (std::size_t i = 0; i < copies; ++i) {
      // The directory is made of copies of the first thread under the ids t1, t2 and so on; the
      // original t2 is not in it.
      auto copy = first;
      copy["id"] = Value("t" + std::to_string(i + 1));
      many.emplace_back(std::move(copy));
    }
    return Value(std::move(many));
  };
  hello("peer", "phone-a");
  say("peer", "directory.get", "{}");
  // 5000 characters are more than the cut length checked below, yet they stay whole, because the
  // cut is made only when the directory does not fit.
  EXPECT_EQ(back_end_.last()["body"]["threads"].elements()[0]["latestOperation"]["prompt"],
            Value(std::string(5000, 'x')));
  // Five prompts of 1,000,000 bytes make about 5 MB, more than one frame carries.
  copies = 5;
  prompt = 1'000'000;
  say("peer", "directory.get", "{}");
  const auto snapshot = back_end_.last();
  ASSERT_EQ(snapshot["type"].as_string(), "directory.snapshot");
  const auto& threads = snapshot["body"]["threads"].elements();
  ASSERT_EQ(threads.size(), 5u);
  // The last thread is checked to show that the cut reaches every prompt and not just the first.
  EXPECT_EQ(threads[4]["latestOperation"]["prompt"].as_string(), std::string(4096, 'x'));
  // A timeline event as large goes out with its diff cut, and the next one follows it on the
  // same writer.
  say("peer", "thread.subscribe", R"({"threadId":"t1","afterSeq":0})");  // at (E, 10)
  host_->publish_timeline({.thread_id = "t1",
                           .epoch = "E",
                           .seq = 11,
                           .kind = "codex.diff-updated",
                           .payload = Value(json::Object{{"diff", std::string(4'200'000, 'x')},
                                                         {"title", "本轮文件改动"}})});
  const auto cut = back_end_.last();
  EXPECT_EQ(cut["type"].as_string(), "timeline.event");
  EXPECT_EQ(cut["body"]["seq"].as_u64(), 11u);
  EXPECT_EQ(cut["body"]["payload"]["title"].as_string(), "本轮文件改动");
  // The cut is marked with an ellipsis, so the phone can see that the diff goes on.
  EXPECT_TRUE(cut["body"]["payload"]["diff"].as_string().value_or("").ends_with("x…"));
  host_->publish_timeline(
      {.thread_id = "t1", .epoch = "E", .seq = 12, .kind = "k", .payload = parse("{}")});
  // An event rather than a gap shows that the cut event moved the subscription on to 11.
  EXPECT_EQ(back_end_.last()["type"].as_string(), "timeline.event");
  EXPECT_EQ(back_end_.last()["body"]["seq"].as_u64(), 12u);
  // Looks at everything sent in this test, so an oversized message at any step is found.
  EXPECT_TRUE(std::ranges::none_of(back_end_.sent,
                                   [&](const auto& sent) { return too_large(sent.second); }));
}

TEST_F(TessaryHostTest, LetsThePhoneReadOnPastAnEventTooLargeForOneFrame) {
  // One turn's diff of a large generated file: the store gives a page its first event whole,
  // and a page that the link cannot carry would fail at that event every time it is asked for.
  const auto event = [](std::int64_t seq, std::string diff) {
    return Value(json::Object{{"threadId", "t1"},
                              {"epoch", "E"},
                              {"seq", seq},
                              {"kind", "codex.diff-updated"},
                              {"createdAt", 1},
                              {"payload", Value(json::Object{{"diff", std::move(diff)},
                                                             {"files", parse(R"(["a.json"])")}})}});
  };
  std::vector<Value> events;
  // Returns all events whatever the request's limit is, so any shortening seen in the reply is the
  // host's work.
  back_end_.commands["tessary_timeline_page"] = [&](const Value&) -> Result<Value> {
    return Value(json::Object{{"threadId", "t1"},
                              {"epoch", "E"},
                              {"verdict", "ok"},
                              {"startSeq", events.front()["seq"]},
                              {"endSeq", events.back()["seq"]},
                              {"hasNewer", false},
                              {"events", Value(json::Array(events))}});
  };
  hello("peer", "phone-a");
  struct Case {
    std::vector<std::size_t> sizes;  // of each event's diff, in bytes of "改"
    std::uint64_t end_seq;
    bool has_newer;
    bool whole;  // the first event's diff
  };
  for (const auto& [sizes, end_seq, has_newer, whole] : {
           // Two small events go whole. Of 2.5 and 2.0 MB together, just the first fits, so the
           // page ends at 11 and says there is more. 4.5 MB alone is too much: the first is cut
           // and the second left for later. A lone 5 MB event is cut with nothing newer behind it.
           Case{{300, 300}, 12, false, true},
           Case{{2'500'000, 2'000'000}, 11, true, true},
           Case{{4'500'000, 300}, 11, true, false},
           Case{{5'000'000}, 11, false, false},
       }) {
    events.clear();
    for (const auto size : sizes) {
      // "改" takes three bytes in UTF-8, so the size is rounded down to whole characters: 2,500,000
      // becomes 2,499,999.
      std::string diff;
      while (diff.size() + 3 <= size) diff += "改";
      // The size is read before the event is added, so the first gets sequence 11 and the second
      // 12, right after the `afterSeq` of 10.
      events.push_back(event(11 + std::ssize(events), std::move(diff)));
    }
    // A subscription answers with a page as well, so both requests must keep to the same limits.
    for (const auto type : {"timeline.get", "thread.subscribe"}) {
      say("peer", type, R"({"threadId":"t1","afterSeq":10,"limit":500})", "g");
      const auto reply = back_end_.last();
      SCOPED_TRACE(std::string(type) + " " + std::to_string(sizes.front()));
      ASSERT_EQ(reply["type"].as_string(), "timeline.page");
      EXPECT_LE(json::to_text(reply).size() + 1, p2p::kControlFrameLimit);
      EXPECT_EQ(reply["body"]["endSeq"].as_u64(), end_seq);
      // The back end always says false; true comes from the host having left an event out, so that
      // the phone asks on from `endSeq`.
      EXPECT_EQ(reply["body"]["hasNewer"].as_bool(), has_newer);
      const auto& first = reply["body"]["events"].elements()[0]["payload"];
      // Only the long text is shortened; the other members of the payload arrive whole.
      EXPECT_EQ(first["files"], parse(R"(["a.json"])"));
      const auto diff = std::string(first["diff"].as_string().value_or(""));
      if (whole) {
        EXPECT_EQ(diff, *events[0]["payload"]["diff"].as_string());
      } else {
        // Cut between characters, and no more than the frame needs.
        EXPECT_TRUE(diff.ends_with("改…"));
        // The ellipsis is three bytes long as well. What remains without it must be a multiple of
        // three, or a character was split.
        EXPECT_EQ((diff.size() - 3) % 3, 0u);
        // Rules out a small fixed cut: most of the frame has to be used.
        EXPECT_GT(diff.size(), 4'000'000u);
      }
    }
  }
}

TEST_F(TessaryHostTest, GivesTheModelMenuWithoutTheChoicesThatAreNotKnown) {
  // The back end writes an unknown model or effort as null; the phone's rule has no null there.
  std::string current;
  // `current` is read when the command runs, so one command serves all three cases.
  back_end_.commands["tessary_codex_models"] = [&](const Value&) -> Result<Value> {
    return parse(R"({"models":[{"id":"m","name":"M","efforts":["low"],"defaultEffort":"low"}],)"
                 R"("current":)" +
                 current + "}");
  };
  hello("peer", "phone-a");
  // Each pair holds what the back end gives and what the phone must get. The sent text has its
  // members in alphabetical order, hence effort before model.
  for (const auto& [given, sent] : std::vector<std::pair<std::string, std::string>>{
           {R"({"model":null,"effort":null})", "{}"},
           {R"({"model":"m","effort":null})", R"({"model":"m"})"},
           {R"({"model":"m","effort":"low"})", R"({"effort":"low","model":"m"})"}}) {
    SCOPED_TRACE(given);
    current = given;
    say("peer", "codex.models.get", "{}", "q");
    const auto reply = back_end_.last();
    ASSERT_EQ(reply["type"].as_string(), "codex.models.list");
    EXPECT_EQ(reply["replyTo"].as_string(), "q");
    EXPECT_EQ(json::to_text(reply["body"]["current"]), sent);
  }
}

TEST_F(TessaryHostTest, AnswersCancelAndReadRequestsAsTheProtocolSays) {
  hello("peer", "phone-a");
  const auto replies = back_end_.sent.size();
  say("peer", "turn.cancel",
      R"({"clientOperationId":"c","operationId":"running","threadId":"t1"})");
  // A cancel that reaches an active operation gets no direct answer, so the count must not change.
  EXPECT_EQ(back_end_.sent.size(), replies);
  say("peer", "turn.cancel", R"({"clientOperationId":"c","operationId":"done","threadId":"t1"})");
  // For an operation that can no longer be found, the phone is told so.
  EXPECT_EQ(error_code(), "operation_not_cancellable");

  // k2 is in p9, so even asking for the models of that thread is refused.
  say("peer", "codex.models.get", R"({"codexThreadId":"k2"})");
  EXPECT_EQ(error_code(), "thread_not_available");
  back_end_.commands["tessary_codex_writer_state"] = [](const Value&) -> Result<Value> {
    return fail("store closed");
  };
  say("peer", "codex.writer.probe", "{}");
  // A failed lookup of the writer is answered with a state the phone can show, not with an error.
  EXPECT_EQ(back_end_.last()["body"]["state"].as_string(), "unknown");

  back_end_.commands["tessary_running_codex_threads"] = [](const Value&) -> Result<Value> {
    return parse("[]");
  };
  back_end_.commands["tessary_codex_app_ready"] = [](const Value&) -> Result<Value> {
    return fail("no");
  };
  say("peer", "codex.restart.probe", "{}");
  EXPECT_EQ(back_end_.last()["type"].as_string(), "codex.restart.plan");
  // Readiness could not be determined, so the member is left out of the plan and the plan itself
  // still goes out.
  EXPECT_EQ(back_end_.last()["body"].find("appReady"), nullptr);

  // A failure that is one of the protocol's codes passes through unchanged; any other text is
  // replaced by the general code.
  for (const auto& [failure, code] : std::vector<std::pair<std::string, std::string>>{
           {"git_branch_exists", "git_branch_exists"}, {"磁盘已满", "git_operation_failed"}}) {
    back_end_.commands["tessary_git"] = [failure](const Value&) -> Result<Value> {
      return fail(failure);
    };
    say("peer", "workspace.git.change",
        R"({"projectId":"p1","branch":"b","create":true,"expectedRevision":"r"})");
    EXPECT_EQ(error_code(), code);
  }

  // A store failure ends in a retryable refusal and a log entry.
  say("peer", "artifact.fetch", R"({"artifactId":"x","requestId":"q","thumbnail":false})");
  // The fixture has no command for looking up an artifact, so the call fails inside
  // `FakeBackEnd::invoke`.
  EXPECT_EQ(error_code(), "desktop_operation_failed");
  EXPECT_EQ(back_end_.last()["body"]["retryable"].as_bool(), true);
  EXPECT_TRUE(notes_.back().starts_with("error 处理手机请求「artifact.fetch」失败："));

  // This type is one that the host sends to phones; coming from a phone, it is refused.
  say("peer", "attachment.stored",
      R"({"uploadId":"u","attachmentId":"u","name":"n","mime":"image/png","size":1})");
  EXPECT_EQ(error_code(), "unsupported_message");
}

TEST_F(TessaryHostTest, SendsAnArtifactOnlyFromAVisibleThreadAndFailsWhenTheFileCannotGo) {
  hello("peer", "phone-a");
  back_end_.commands["tessary_artifact_by_id"] = [](const Value& args) -> Result<Value> {
    // Three artifacts: "gone" has no record, "elsewhere" belongs to t9, which is in no directory,
    // and any other id belongs to t1.
    if (args["artifactId"].as_string() == "gone") return Value();
    const std::string thread = args["artifactId"].as_string() == "elsewhere" ? "t9" : "t1";
    return parse(R"({"artifactId":"x","threadId":")" + thread +
                 R"(","operationId":"op1","kind":"image","mime":"image/png","digest":"d",)"
                 R"("name":"a.png","size":3})");
  };
  // Captured by reference, so the link can be broken between two fetches.
  bool streams = true;
  back_end_.commands["p2p_send_tessary_artifact"] = [&streams](const Value&) -> Result<Value> {
    if (!streams) return fail("会话已断开");
    return Value();
  };
  const auto fetch = [&](std::string_view artifact) {
    say("peer", "artifact.fetch",
        R"({"artifactId":")" + std::string(artifact) + R"(","requestId":"q","thumbnail":false})",
        "f");
  };
  fetch("gone");
  EXPECT_EQ(error_code(), "artifact_not_found");
  fetch("elsewhere");
  // Differs from the code for a missing record: this one exists, but its thread is not visible to
  // the phone.
  EXPECT_EQ(error_code(), "artifact_not_available");

  fetch("x");
  // The description goes out as a message of its own; the file follows through a separate command.
  EXPECT_EQ(back_end_.last()["type"].as_string(), "artifact.meta");
  EXPECT_EQ(back_end_.last()["replyTo"].as_string(), "f");

  // The meta went out but the file did not: the phone is told, and may ask again.
  streams = false;
  fetch("x");
  const auto& sent = back_end_.sent;
  // Stops the test before `size() - 2` could wrap around on a short list.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[sent.size() - 2].second["type"].as_string(), "artifact.meta");
  EXPECT_EQ(error_code(), "desktop_operation_failed");
  EXPECT_EQ(back_end_.last()["replyTo"].as_string(), "f");
  // The log names the request and carries the link's own failure text, while the phone gets a
  // general code.
  EXPECT_EQ(notes_.back(), "error 处理手机请求「artifact.fetch」失败：会话已断开");
}

TEST_F(TessaryHostTest, CutsAnApprovalSummaryToWhatTheProtocolCarries) {
  hello("peer", "phone-a");
  // 511 units, then a character of two units that no longer fits, then more.
  const std::string summary = std::string(511, 'a') + "\U0001F600" + std::string(600, 'b');
  host_->publish_approval({.approval_id = "a1",
                           .operation_id = "op1",
                           .thread_id = "t1",
                           .state = "pending",
                           .request = Value(json::Object{{"summary", summary}}),
                           .expires_at = 9});
  const auto pushed = back_end_.last();
  ASSERT_EQ(pushed["type"].as_string(), "approval.state");
  // After 511 units the emoji would need two more, so it is left out whole. The b's behind it do
  // not fill the free unit, because the cut keeps just the beginning.
  EXPECT_EQ(pushed["body"]["summary"].as_string(), std::string(511, 'a'));
}

TEST_F(TessaryHostTest, LetsAnApprovalNoticeOutOnlyWhileItsPhoneMaySeeTheThread) {
  back_end_.commands["tessary_notification_target"] = [](const Value& args) -> Result<Value> {
    // The operation decides which phone would be notified: op-b leads to phone-b, "lost" has no
    // target, and the others lead to phone-a.
    const auto operation = args["operationId"].as_string();
    if (operation == "lost") return fail("没有这项任务");
    return parse(R"({"phoneDeviceId":")" +
                 std::string(operation == "op-b" ? "phone-b" : "phone-a") +
                 R"(","threadId":"t1","opaqueThreadToken":"o1"})");
  };
  const auto allowed = [&](std::string operation) {
    return host_->approval_notice_allowed({.approval_id = "a1",
                                           .operation_id = operation,
                                           .thread_id = "t1",
                                           .state = "pending",
                                           .request = parse("{}"),
                                           .expires_at = 9});
  };
  EXPECT_TRUE(allowed("op1"));
  EXPECT_FALSE(allowed("op-b"));  // another phone's directory does not hold the thread
  // When the target cannot be determined, the answer is no.
  EXPECT_FALSE(allowed("lost"));
  projects_.erase(projects_.begin());  // the user withdraws project one
  // The operation and the phone are the same as in the first check; the withdrawn project alone
  // changes the answer.
  EXPECT_FALSE(allowed("op1"));
}

TEST_F(TessaryHostTest, CountsAPhoneAsViewingAThreadForTwoMinutes) {
  hello("peer", "phone-a");
  // Age is counted from the host's clock at arrival, 1,000,000 here, and not from the phone's
  // `observedAt` of 1.
  say("peer", "presence.update",
      R"({"activeThreadId":"t1","appState":"foreground","observedAt":1})");
  const auto at = now_;
  // 119 seconds lie within the two minutes and 121 beyond them; the exact limit is left open.
  EXPECT_TRUE(host_->is_thread_visible("phone-a", "t1", at + 119'000));
  EXPECT_FALSE(host_->is_thread_visible("phone-a", "t1", at + 121'000));
  EXPECT_TRUE(host_->is_thread_visible("phone-a", "t1", at));
  // The clock put back an hour: an update that lies ahead of it is not the phone looking now,
  // or every push would be held back for the hour.
  EXPECT_FALSE(host_->is_thread_visible("phone-a", "t1", at - 3'600'000));
  EXPECT_FALSE(host_->is_thread_visible("phone-a", "t2", at));
  say("peer", "presence.update",
      R"({"activeThreadId":"t1","appState":"background","observedAt":2})");
  // Going to the background ends the viewing at once, though the thread is still named and no time
  // has passed.
  EXPECT_FALSE(host_->is_thread_visible("phone-a", "t1", at));
}

}  // namespace
}  // namespace pelmora::tessary::host
