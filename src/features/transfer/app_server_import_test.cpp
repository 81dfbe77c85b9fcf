#include "features/transfer/app_server_import.h"

#include <filesystem>

#include <fmt/core.h>
#include <gmock/gmock.h>

#include "core/base/text.h"
#include "core/json/json.h"
#include "features/chatpack/testing/sample.h"
#include "features/transfer/export.h"
#include "features/transfer/snapshot.h"
#include "support/expect.h"
#include "support/repository.h"
#include "support/temp_dir.h"

namespace pelmora::transfer {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using chatpack::testing::sample_event;
using ::testing::HasSubstr;

// Builds a straight chain: each event has the one before it as its parent, the first has none, and
// the last is the head. With no events the heads stay empty too.
chatpack::PortableConversation conversation_of(
    std::vector<std::pair<std::string, json::Value>> events) {
  auto conversation = chatpack::testing::sample_conversation(0);
  std::vector<std::string> parents;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // `parents` still names the previous event here; it is replaced after this event has been
    // built.
    auto event = sample_event(conversation.conversation_id, "evt_" + std::to_string(i), parents,
                              std::move(events[i].second));
    event.kind = events[i].first;
    // Sequences count from 1 while the event ids count from 0, so "evt_0" has sequence 1.
    event.sequence = i + 1;
    parents = {event.event_id};
    conversation.events.push_back(std::move(event));
  }
  conversation.heads = parents;
  chatpack::testing::reseal(conversation);
  return conversation;
}

/// A message of the user's with a picture, as the history reader gives it.
json::Value with_picture(std::string text) {
  // Two members make this payload more than a plain text, so it takes the carried form. The blob's
  // name has the 64 hex digits of a SHA-256 digest, but no such blob is needed here.
  return json::Object{
      {"mediaBlob", json::Array{json::Object{{"blob", "sha256:" + std::string(64, 'c')},
                                             {"mime", "image/png"},
                                             {"name", "shot.png"},
                                             {"size", 3}}}},
      {"text", std::move(text)}};
}

TEST(AppServerImport, EventsBecomeMessagesOrCarryTheirKindAndPayload) {
  // Sets the kind after the sample event is made, so each case below differs in nothing but kind
  // and payload.
  const auto item = [](std::string kind, json::Value payload) {
    auto event = sample_event("conv", "e", {}, std::move(payload));
    event.kind = std::move(kind);
    return chat_transfer_event_to_codex_item(event);
  };
  // The spaces around the text have to survive, though the function trims to find blank messages.
  EXPECT_EQ(item("user.message", json::Object{{"text", " hi "}}), (SessionMessage{"user", " hi "}));
  EXPECT_EQ(item("codex.assistant-message", json::Object{{"text", "ok"}}),
            (SessionMessage{"assistant", "ok"}));
  EXPECT_EQ(item("user.message", json::Object{{"text", " \n\t"}}), std::nullopt);
  // Any other shape keeps the event whole, even when it is the user's.
  EXPECT_EQ(item("user.message", json::Object{{"images", json::Array{}}, {"text", "x"}}),
            (SessionMessage{"assistant", R"({"$pelmoraChatTransferEventV1":{"kind":"user.message",)"
                                         R"("payload":{"images":[],"text":"x"}}})"}));
  // A single member called "text" is not enough: its value is a number, so the event is carried
  // whole.
  EXPECT_EQ(item("codex.tool", json::Object{{"text", 3}})->content,
            R"({"$pelmoraChatTransferEventV1":{"kind":"codex.tool","payload":{"text":3}}})");
  // A null payload has no members to look at and takes the carried form as well.
  EXPECT_EQ(item("codex.tool", nullptr)->role, "assistant");
}

TEST(AppServerImport, AUsersMessageInTheCarriedFormIsTheUsersOnlyBeforeTheirFirst) {
  const json::Value text = json::Object{{"text", "hi"}};
  const json::Value tool = json::Object{{"command", "ls"}};
  using Roles = std::vector<std::optional<std::string>>;
  // Each case pairs events with the roles expected for them, place by place. A missing role stands
  // for an event that writes no message, so the two lists keep the same length.
  const std::pair<std::vector<std::pair<std::string, json::Value>>, Roles> cases[] = {
      // The picture on the first message: only that one is the user's.
      {{{"user.message", with_picture("a")},
        {"codex.assistant-message", text},
        {"user.message", with_picture("b")}},
       {"user", "assistant", "assistant"}},
      // On the second, the first message is the user's already.
      {{{"user.message", text},
        {"codex.assistant-message", text},
        {"user.message", with_picture("b")}},
       {"user", "assistant", "assistant"}},
      // Only a user's event is; a blank message writes nothing and so comes before nothing.
      {{{"codex.tool-call", tool},
        {"user.message", json::Object{{"text", " "}}},
        {"user.message", with_picture("a")},
        {"user.message", with_picture("b")}},
       {"assistant", std::nullopt, "user", "assistant"}},
  };
  for (const auto& [events, roles] : cases) {
    const auto conversation = conversation_of(events);
    const auto messages = chat_transfer_session_messages(conversation.events);
    Roles written;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      // Roles are gathered and compared at the end as one list, while contents are compared event
      // by event with what the single-event function gives: the list may change a role, not a
      // text.
      written.push_back(messages[i] ? std::optional(messages[i]->role) : std::nullopt);
      // The content is the event's own message all the same.
      EXPECT_EQ(messages[i] ? std::optional(messages[i]->content) : std::nullopt,
                chat_transfer_event_to_codex_item(conversation.events[i])
                    .transform([](const SessionMessage& message) { return message.content; }));
    }
    EXPECT_EQ(written, roles) << events.front().first;
  }
}

TEST(AppServerImport, FindsEveryMessageOfALongChatInItsHistoryInTime) {
  // The thread read back, its messages in the order given.
  const auto read_back_of = [](const std::vector<std::string>& texts) {
    // Puts all texts in the items of a single turn, under "/result/thread/turns" where the check
    // looks.
    json::Array items;
    for (const std::string& text : texts) items.push_back(json::Object{{"text", text}});
    return json::Value(json::Object{
        {"result",
         json::Object{{"thread", json::Object{{"turns", json::Array{json::Object{
                                                            {"items", std::move(items)}}}}}}}}});
  };
  const auto chat_of = [](const std::vector<std::string>& texts) {
    chatpack::PortableConversation conversation;
    for (const std::string& text : texts) {
      // The events share one id and the conversation has no title or heads, as the check reads
      // nothing but kinds and payloads.
      conversation.events.push_back(sample_event("c", "e", {}, json::Object{{"text", text}}));
    }
    return conversation;
  };
  // Messages that come back in another order, or inside one another, are all there.
  EXPECT_TRUE(
      thread_holds_every_message(read_back_of({"second", "first"}), chat_of({"first", "second"})));
  // "ab" is found at 0 and moves the search to 2. "a" is not found from there, so the whole
  // history is searched and gives 0; "b" then follows at 1.
  EXPECT_TRUE(thread_holds_every_message(read_back_of({"ab"}), chat_of({"ab", "a", "b"})));
  EXPECT_FALSE(thread_holds_every_message(read_back_of({"first"}), chat_of({"first", "second"})));

  // Looking for each of 50,000 messages through the whole history took some half a minute.
  std::vector<std::string> texts;
  // The space after the number keeps the messages distinct: "message 1 " is no part of "message 10
  // ". At about 115 bytes each, the history comes to some 5.7 million bytes.
  for (int i = 0; i < 50'000; ++i)
    texts.push_back(fmt::format("message {} {}", i, std::string(100, 'x')));
  const auto thread = read_back_of(texts);
  const auto conversation = chat_of(texts);
  // The clock starts once both inputs are built, so the limit applies to the check alone.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(thread_holds_every_message(thread, conversation));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

/// A stand-in app-server: answers each line it reads with the next of `replies` (several lines
/// or none), logs what it read to "input", and keeps a copy of the session history it was given.
class FakeAppServer : public ::testing::Test {
 protected:
  // Takes one reply for each line expected from the client, in order. An empty reply reads a line
  // and says nothing, as is right for the "initialized" notification; one reply may hold several
  // lines.
  AppServerImport server(const std::vector<std::string>& replies) {
    // The copy is made before the first line is read, while the temporary home surely exists. A
    // rollback has no session file, hence the silenced cp. Every run also prints a line that is
    // not JSON, which the client has to skip.
    std::string script =
        "#!/bin/sh\ncp \"$HOME/.claude/projects/pelmora-transfer/session.jsonl\" '" +
        to_utf8(dir_ / "session.copy") + "' 2>/dev/null\necho \"$HOME\" > '" +
        to_utf8(dir_ / "home") + "'\necho 'not json'\n";
    for (const std::string& reply : replies) {
      // The line is logged before it is answered, so once the client has an answer, the request is
      // already in "input". read -r and printf keep backslashes as they were sent.
      script += "read -r line; printf '%s\\n' \"$line\" >> '" + to_utf8(dir_ / "input") + "'\n";
      // The quoted EOF stops the shell from expanding anything in the reply, such as a name that
      // starts with a dollar sign.
      if (!reply.empty()) script += "cat <<'EOF'\n" + reply + "\nEOF\n";
    }
    // Stays running after the last reply and logs whatever else arrives. A client left without an
    // answer thus runs into its timeout and does not see the output end.
    script += "cat >> '" + to_utf8(dir_ / "input") + "'\n";
    const Path file = dir_.write("server", script);
    fs::permissions(file, fs::perms::owner_all);
    // The script needs PATH to find cp and cat. Two seconds keep the cases that wait for a timeout
    // short.
    return {.executable = file,
            .codex_home = dir_ / "codex",
            .environment = platform::Environment().set("PATH", "/usr/bin:/bin"),
            .temp_parent = dir_ / "tmp",
            .reply_timeout = 2s};
  }

  std::vector<std::string> input() const {
    std::vector<std::string> lines;
    std::istringstream text(dir_.read("input"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // fs::is_empty throws when the folder is not there, so ask after an import that got as far as
  // making its temporary home.
  bool temp_is_empty() const { return fs::is_empty(dir_ / "tmp"); }

  static std::string completion(std::string_view import_id, std::string_view thread) {
    return R"({"method":"externalAgentConfig/import/completed","params":{"importId":")" +
           std::string(import_id) + R"(","itemTypeResults":[{"successes":[{"target":")" +
           std::string(thread) + R"("}]}]}})";
  }

  const TempDir dir_;
  const std::string initialized = R"({"id":1,"result":{}})";
  const std::string detected = R"({"id":2,"result":{"items":[{"itemType":"SESSIONS","x":1}]}})";
  const std::string started = R"({"id":3,"result":{"importId":"imp"}})";
  // The texts sit under different member names, "text" and "b", and are both found. "hello" counts
  // as present because it is a part of "hello there".
  const std::string read_back =
      R"({"id":4,"result":{"thread":{"turns":[{"items":[{"text":"hello there"},{"b":"answer"}]}]}}})";
};

TEST_F(FakeAppServer, ImportsThroughTheExchangeAndAssignsTheProject) {
  // The third event is blank: it must leave no line in the session history and must not make the
  // check fail.
  const auto conversation =
      conversation_of({{"user.message", json::Object{{"text", "hello"}}},
                       {"codex.assistant-message", json::Object{{"text", "answer"}}},
                       {"user.message", json::Object{{"text", "  "}}}});
  const std::string completed_elsewhere = completion("other", "wrong");
  // Another import's completion comes first and names the thread "wrong", so the result shows that
  // completions are matched by import id. Reply 6 follows 4, as request 5 is sent when a thread is
  // to be deleted.
  const auto config =
      server({initialized, "", detected,
              started + "\n" + completed_elsewhere + "\n" + completion("imp", "thread-9"),
              read_back, R"({"id":6,"error":{"message":"no such project"}})"});
  // Writing a file creates the work folder above it, and parent_path gives that folder.
  const Path work = dir_.write("work/keep", "").parent_path();
  // A rejected project assignment leaves the import standing.
  EXPECT_EQ(must(import_with_session_adapter(config, conversation, to_utf8(work), "proj-1")),
            "thread-9");

  // The history has to name the canonical folder, which may differ from the given path when the
  // temporary folder lies behind a link.
  const std::string cwd = to_utf8(fs::canonical(work));
  EXPECT_EQ(
      dir_.read("session.copy"),
      R"({"customTitle":"Fix the build","type":"custom-title"})"
      "\n"
      R"({"cwd":")" +
          cwd +
          R"(","message":{"content":"hello"},"timestamp":"2026-01-02T03:04:05.678+00:00","type":"user"})"
          "\n"
          R"({"cwd":")" +
          cwd +
          R"(","message":{"content":"answer"},"timestamp":"2026-01-02T03:04:05.678+00:00","type":"assistant"})"
          "\n");
  // The whole exchange, in order. The item from detection returns with its unknown member "x", and
  // no thread/delete appears although assigning the project was refused.
  EXPECT_THAT(
      input(),
      ::testing::ElementsAre(
          R"({"id":1,"method":"initialize","params":{"capabilities":{"experimentalApi":true},"clientInfo":{"name":"pelmora_chat_transfer","version":"0.1.0"}}})",
          R"({"method":"initialized","params":{}})",
          R"({"id":2,"method":"externalAgentConfig/detect","params":{"includeHome":true,"maxSessionAgeDays":1,"maxSessions":1,"migrationSource":"claude-code"}})",
          R"({"id":3,"method":"externalAgentConfig/import","params":{"migrationItems":[{"itemType":"SESSIONS","x":1}],"migrationSource":"claude-code","providerId":"pelmora-chat-transfer","source":"pelmora-chat-transfer"}})",
          R"({"id":4,"method":"thread/read","params":{"includeTurns":true,"threadId":"thread-9"}})",
          R"({"id":6,"method":"thread/metadata/update","params":{"projectId":"proj-1","threadId":"thread-9"}})"));
  // The script noted the HOME it was given; that folder has to be gone once the import returns.
  EXPECT_FALSE(fs::exists(to_path(trim(dir_.read("home")))));
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(FakeAppServer, ACompletionSentBeforeTheImportIsAnsweredIsKept) {
  const auto conversation = conversation_of({{"user.message", json::Object{{"text", "hello"}}}});
  // The completion is read while the answer to request 3 is awaited. Were it dropped there, the
  // later wait for it would run out after two seconds. Without a project, the exchange ends with
  // the read.
  const auto config =
      server({initialized, "", detected, completion("imp", "early") + "\n" + started, read_back});
  EXPECT_EQ(must(import_with_session_adapter(config, conversation, to_utf8(dir_.path()), {})),
            "early");
}

TEST_F(FakeAppServer, TheSessionHistoryGivesAPictureOnTheFirstMessageToTheUser) {
  const auto conversation =
      conversation_of({{"user.message", with_picture("What is this?")},
                       {"codex.assistant-message", json::Object{{"text", "A cat."}}},
                       {"user.message", with_picture("And this?")}});
  // Refusing initialize ends the exchange at once, which is enough here: the script copied the
  // session history before it read its first line.
  EXPECT_EQ(failure_of(import_with_session_adapter(server({R"({"id":1,"error":{}})"}), conversation,
                                                   to_utf8(dir_.path()), {})),
            "本机任务程序不支持聊天迁移,请先更新当前工具。");
  std::vector<std::pair<std::string, std::string>> lines;
  std::istringstream history(dir_.read("session.copy"));
  for (std::string line; std::getline(history, line);) {
    // The title line has no message, so its content becomes an empty string in the pairs compared
    // below.
    const json::Value value = must(json::parse(line));
    lines.emplace_back(std::string(value["type"].as_string().value_or("")),
                       std::string(value["message"]["content"].as_string().value_or("")));
  }
  const auto carried = [](std::string text) {
    return json::to_text(json::Object{
        {"$pelmoraChatTransferEventV1",
         json::Object{{"kind", "user.message"}, {"payload", with_picture(std::move(text))}}}});
  };
  EXPECT_THAT(lines, ::testing::ElementsAre(std::pair("custom-title", ""),
                                            std::pair("user", carried("What is this?")),
                                            std::pair("assistant", "A cat."),
                                            std::pair("assistant", carried("And this?"))));
}

TEST_F(FakeAppServer, RefusesWhatTheAppServerCannotDo) {
  const auto conversation = conversation_of({{"user.message", json::Object{{"text", "hello"}}}});
  const std::string two =
      R"({"id":2,"result":{"items":[{"itemType":"SESSIONS"},{"itemType":"SESSIONS"}]}})";
  // Each case stops the exchange at a different step. An error of null is still a refusal, an id
  // sent as a string is not the number awaited, and both none and two SESSIONS items are turned
  // down. A completion for another import, or a reply that is not JSON, ends in the timeout; a
  // target that is not a string names no thread.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{R"({"id":1,"error":null})"}, "本机任务程序不支持聊天迁移,请先更新当前工具。"},
      {{R"({"id":"1","result":{}})"}, "聊天导入响应超时。"},
      {{initialized, "", two}, "本机任务程序无法识别迁移记录,请先更新当前工具。"},
      {{initialized, "", R"({"id":2,"result":{"items":[{"itemType":"SKILLS"}]}})"},
       "本机任务程序无法识别迁移记录,请先更新当前工具。"},
      {{initialized, "", detected, R"({"id":3,"result":{"importId":""}})"},
       "本机任务程序未能开始导入,请先更新当前工具。"},
      {{initialized, "", detected, started + "\n" + completion("other", "t")},
       "聊天导入响应超时。"},
      {{initialized, "", detected,
        started + "\n" +
            R"({"method":"externalAgentConfig/import/completed","params":{"importId":"imp","itemTypeResults":[{"successes":[{"target":1}]}]}})"},
       "本机任务程序未能完成导入,请检查记录后重试。"},
      {{"exit 3"}, "聊天导入响应超时。"},
  };
  for (const auto& [replies, message] : cases) {
    EXPECT_EQ(failure_of(import_with_session_adapter(server(replies), conversation,
                                                     to_utf8(dir_.path()), {})),
              message)
        << replies.back();
    // Holds for every case: the temporary home goes on failure as it does on success.
    EXPECT_TRUE(temp_is_empty());
  }
}

TEST_F(FakeAppServer, AThreadThatDoesNotReadBackWholeIsDeleted) {
  // The scripted thread contains "hello" but not "missing", so the first case fails on its content
  // and not on an error.
  const auto conversation =
      conversation_of({{"user.message", json::Object{{"text", "hello"}}},
                       {"codex.assistant-message", json::Object{{"text", "missing"}}}});
  const std::string completed = started + "\n" + completion("imp", "t1");
  // The read comes back incomplete, is refused, or stays silent until the timeout; all three have
  // to lead to the same deletion. The deletion gets no answer in these scripts, and the outcome is
  // the same.
  const std::vector<std::string> cases[] = {
      {initialized, "", detected, completed, read_back},
      {initialized, "", detected, completed, R"({"id":4,"error":{"code":-1}})"},
      // Also when the read is never answered.
      {initialized, "", detected, completed, ""},
  };
  for (const auto& replies : cases) {
    // The script appends to "input", so the last run's lines would shift the index used below.
    fs::remove(dir_ / "input");
    EXPECT_EQ(failure_of(import_with_session_adapter(server(replies), conversation,
                                                     to_utf8(dir_.path()), {})),
              "导入后的记录校验失败,未保留不完整会话。");
    // Index 5 is the sixth line, after initialize, initialized, detect, import and thread/read.
    EXPECT_EQ(input().at(5), R"({"id":5,"method":"thread/delete","params":{"threadId":"t1"}})");
  }
}

TEST_F(FakeAppServer, ChecksTheWorkFolderAndTheStart) {
  // An empty conversation will do, since every failure here comes before the exchange begins.
  const auto conversation = conversation_of({});
  auto config = server({});
  EXPECT_EQ(
      failure_of(import_with_session_adapter(config, conversation, to_utf8(dir_ / "gone"), {})),
      "所选的工作目录不存在,请重新选择。");
  // The system would read the name only up to the NUL, the folder itself.
  const std::string behind_a_nul = to_utf8(dir_.path()) + std::string("\0/gone", 6);
  EXPECT_EQ(failure_of(import_with_session_adapter(config, conversation, behind_a_nul, {})),
            "所选的工作目录不存在,请重新选择。");
  // The work folder is valid this time, so the import gets as far as writing its temporary home
  // before the start fails; the last check shows that the home was removed.
  config.executable = dir_ / "no-such-program";
  EXPECT_EQ(failure_of(import_with_session_adapter(config, conversation, to_utf8(dir_.path()), {})),
            "本机任务程序暂时无法启动,请重启后重试。");
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(FakeAppServer, RollbackDeletesThroughAnAppServerOfItsOwn) {
  // Three lines are expected: initialize, the notification, which gets no reply, and the deletion
  // with id 2.
  auto config = server({initialized, "", R"({"id":2,"result":{}})"});
  EXPECT_TRUE(rollback_imported_thread(config, "t1").has_value());
  EXPECT_THAT(input(), ::testing::ElementsAre(
                           HasSubstr(R"("name":"pelmora_chat_transfer_rollback")"),
                           R"({"method":"initialized","params":{}})",
                           R"({"id":2,"method":"thread/delete","params":{"threadId":"t1"}})"));
  // The two refusals give different texts, which shows the step that failed: first the deletion,
  // then initialize.
  EXPECT_EQ(failure_of(
                rollback_imported_thread(server({initialized, "", R"({"id":2,"error":{}})"}), "t")),
            "thread delete rejected");
  EXPECT_EQ(failure_of(rollback_imported_thread(server({R"({"id":1,"error":1})"}), "t")),
            "initialize rejected");
}

TEST(AppServerImport, TheRealCodexImportsAChatAndDeletesItAgain) {
  const TempDir dir;
  // Leaves reply_timeout at its default of 30 seconds, not the two seconds of the scripted tests.
  const AppServerImport server{.executable = pinned_codex(),
                               .codex_home = dir / "codex",
                               .environment = platform::Environment().set("PATH", "/usr/bin:/bin"),
                               .temp_parent = dir / "tmp"};
  fs::create_directories(server.codex_home);
  const Path work = dir.write("work/README", "").parent_path();
  // The tool call has no plain text, so it travels as JSON in an assistant message. The import
  // succeeds only if that text, with its escaped line feed, reads back unchanged.
  const auto conversation =
      conversation_of({{"user.message", json::Object{{"text", "Where is the build script?"}}},
                       {"codex.assistant-message", json::Object{{"text", "In scripts/build."}}},
                       {"codex.tool-call", json::Object{{"command", "ls"}, {"output", "a\nb"}}}});

  const std::string thread =
      must(import_with_session_adapter(server, conversation, to_utf8(work), {}));
  // Looks in Codex's own home and not at the import's answer, so title and folder are what Codex
  // really stored.
  const ThreadRow row = must(query_thread(server.codex_home, thread));
  EXPECT_EQ(row.title, "Fix the build");
  EXPECT_EQ(row.cwd, to_utf8(fs::canonical(work)));
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));

  must(rollback_imported_thread(server, thread));
  // The same query that found the thread above must now find nothing.
  EXPECT_FALSE(query_thread(server.codex_home, thread).has_value());
}

TEST(AppServerImport, TheRealCodexKeepsAChatWhoseFirstOrSecondMessageHasAPicture) {
  // In the first chat the picture opens the conversation, so its carried message is written as the
  // user's. In the second a plain message comes first, and the one with the picture stays the
  // assistant's.
  const std::vector<std::pair<std::string, json::Value>> first_has_it = {
      {"user.message", with_picture("What is on this screen?")},
      {"codex.assistant-message", json::Object{{"text", "A failed build."}}},
      {"user.message", with_picture("And on this one?")}};
  const std::vector<std::pair<std::string, json::Value>> second_has_it = {
      {"user.message", json::Object{{"text", "Look at the build."}}},
      {"codex.assistant-message", json::Object{{"text", "Send me a screenshot."}}},
      {"user.message", with_picture("Here it is.")}};
  for (const auto& events : {first_has_it, second_has_it}) {
    // Made anew in each round, so the second chat meets an empty Codex home.
    const TempDir dir;
    const AppServerImport server{
        .executable = pinned_codex(),
        .codex_home = dir / "codex",
        .environment = platform::Environment().set("PATH", "/usr/bin:/bin"),
        .temp_parent = dir / "tmp"};
    fs::create_directories(server.codex_home);
    fs::create_directories(dir / "media");
    const Path work = dir.write("work/README", "").parent_path();
    const auto conversation = conversation_of(events);

    const std::string thread =
        must(import_with_session_adapter(server, conversation, to_utf8(work), {}));
    // Exported again, the thread gives back every event as it was, then Codex's marker.
    const ThreadRow row = must(query_thread(server.codex_home, thread));
    // Exporting closes the circle: carried messages have to turn back into the events they were
    // made from, whichever role they were written under.
    const auto again =
        build_thread_snapshot(read_thread_history(server.codex_home, row, dir / "media"),
                              {"conv_1", "branch_1", "desktop_2", thread});
    // One more event than was sent, for the marker at the end. ASSERT stops the test on a wrong
    // count, as the loop below indexes into the list.
    ASSERT_EQ(again.events.size(), events.size() + 1) << events[0].second;
    for (std::size_t i = 0; i < events.size(); ++i) {
      // Kind and payload are compared, not ids: a message written as the assistant's has to come
      // back as "user.message".
      EXPECT_EQ(again.events[i].kind, events[i].first);
      EXPECT_EQ(again.events[i].payload, events[i].second);
    }
  }
}

}  // namespace
}  // namespace pelmora::transfer
