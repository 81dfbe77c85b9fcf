/*
 * Checks how a rollout of JSON lines becomes history items, by writing small rollouts into a
 * temporary folder and comparing what comes back. The free builders each make one record ended by
 * a line feed, and a test joins them into a body; the fixture's `read` writes that body and runs
 * the reader on it, and `shown` flattens the result into text to compare. A picture must lie where
 * the media rule allows it, so the tests put theirs in the work folder or under `generated_images`
 * before reading. The first test goes through a prepared Codex home instead, and the last calls
 * the timestamp reader directly.
 */
#include "features/codex/sessions/history.h"

#include <filesystem>

#include <gmock/gmock.h>

#include "core/json/json.h"
#include "core/store/files.h"
#include "features/codex/sessions/testing/codex_home_fixture.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::codex {
namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The `s` suffix matters: the text holds zero bytes, and a plain literal would be cut at the first
// of them. These 29 bytes are a header without pixels, which suffices because the sniffing needs
// 24 bytes for the type and the size.
const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x02\0\0\0\x01\x08\x06\0\0\0"s;

// The line feed belongs to the record, as the reader takes one line for one record. Tests that
// want an unfinished or unterminated line cut it off again.
std::string record(const json::Value& payload, std::string_view time = "2025-03-04T05:06:07.890Z") {
  return json::to_text(
             json::Object{{"timestamp", time}, {"type", "event_msg"}, {"payload", payload}}) +
         "\n";
}

std::string item(const json::Value& completed) {
  return record(json::Object{{"type", "item_completed"}, {"item", completed}});
}

std::string agent(std::string_view text) {
  return item(
      json::Object{{"type", "AgentMessage"},
                   {"content", json::Array{json::Object{{"type", "Text"}, {"text", text}}}}});
}

/// Each item as its kind and payload.
std::vector<std::string> shown(const RolloutHistory& history) {
  // Comparing the JSON text makes a member too many fail as well as one too few. The expected
  // texts therefore list their members in alphabetical order.
  std::vector<std::string> lines;
  for (const CodexHistoryItem& entry : history.items) {
    lines.push_back(entry.kind + " " + json::to_text(entry.payload));
  }
  return lines;
}

class HistoryTest : public ::testing::Test {
 protected:
  // The defaults are those of a paired phone: handles, the newest 600 items and no unknown ones.
  // Tests that compare picture paths ask for `MediaLocal`, since a handle depends on a random
  // salt.
  RolloutHistory read(std::string_view body, CodexMediaMode mode = CodexMediaMode::Media,
                      std::optional<std::size_t> max = 600, bool keep = false) {
    const Path path = dir_.write("rollout.jsonl", body);
    // The scope's members go by position: thread, work folder, Codex home, mode. Files that a test
    // writes below "work" or "home" are thus inside the folders the media rule allows.
    return tessary_thread_history_from_rollout(
        media_, path, {"t1", dir_ / "work", dir_ / "home", mode}, max, keep);
  }

  TempDir dir_;
  MediaRegistry media_{dir_ / "tmp"};
};

TEST(ThreadHistory, ShowsARealThreadOnceEachWithItsPicture) {
  const CodexHomeFixture fixture;
  MediaRegistry media(fixture.root() / "tmp");
  const std::vector<CodexProjectInput> projects{{"p1", to_utf8(fixture.project())}};
  // The same registry must serve the history and the later `resolve`, because a handle is known
  // only to the registry that gave it.
  const auto history =
      must(tessary_codex_thread_history(media, fixture.home(), fixture.visible_thread(), projects));
  EXPECT_EQ(history.title, "列出文件");
  EXPECT_FALSE(history.truncated);
  std::vector<std::string> events;
  for (const TessaryHistoryEvent& event : history.events) {
    EXPECT_EQ(event.epoch, "codex");
    // Checked before the event is added, so the first must have 1, the second 2, and so on without
    // a gap.
    EXPECT_EQ(event.seq, static_cast<std::int64_t>(events.size()) + 1);
    EXPECT_GT(event.created_at, 0);
    // Messages carry a "text" and pieces of work a "title"; taking whichever is there lets one
    // list check both.
    events.push_back(event.kind + " " +
                     std::string(event.payload["text"].as_string().value_or(
                         event.payload["title"].as_string().value_or(""))));
  }
  EXPECT_THAT(events,
              ElementsAre("user.message 列出文件", "codex.tool-completed 已列出的文件",
                          "codex.assistant-message 看过了。 完成。", "user.message 谢谢",
                          "codex.assistant-message 你好，这条回复来自 Pelmora 的本地演示服务。"));
  // Follows the picture of the third event all the way back: the handle must lead to the file in
  // the project folder that the message spoke of.
  const auto handle = history.events[2].payload["media"].elements()[0]["handle"].as_string();
  ASSERT_TRUE(handle);
  EXPECT_EQ(must(media.resolve(*handle, projects, fixture.state_database(), fixture.home())).path,
            fixture.project() / "chart.png");

  // A thread that exists but is not shown and an id of blanks alone fail with the same words.
  EXPECT_EQ(failure_of(tessary_codex_thread_history(media, fixture.home(), fixture.exec_thread(),
                                                    projects)),
            "这条本机会话当前无法访问");
  EXPECT_EQ(failure_of(tessary_codex_thread_history(media, fixture.home(), "   ", projects)),
            "这条本机会话当前无法访问");
}

TEST_F(HistoryTest, AHostileLineCostsThatLineAlone) {
  // A broken byte, a line of 100 MB and a last line that Codex has not finished.
  const std::string body = agent("one") + "\xff\xfe" + agent("two").substr(2) +
                           std::string(100 * 1000 * 1000, 'x') + "\n" + agent("three") +
                           "\n\nnot json\n" + agent("four").substr(0, 30);
  // Of the six lines with content, two give items. The second begins with two bytes that are not
  // UTF-8 in place of its first two characters, and the last stops after 30 characters. The flag
  // is set because the line of 100 MB is over the limit of 4 MiB.
  const RolloutHistory history = read(body);
  EXPECT_THAT(shown(history), ElementsAre(R"(codex.assistant-message {"text":"one"})",
                                          R"(codex.assistant-message {"text":"three"})"));
  EXPECT_TRUE(history.truncated);

  // A line of exactly the limit is read; a last line without a line feed too.
  const std::string line = agent("x");
  // Blanks after the opening brace keep the record valid JSON while filling it up. With a line of
  // L bytes the sum is 1 + (4 MiB - L + 1) + (L - 2), which is 4 MiB exactly; the L - 2 leaves out
  // the brace already written and the line feed.
  const std::string padded =
      "{" + std::string(4 * 1024 * 1024 - line.size() + 1, ' ') + line.substr(1, line.size() - 2);
  ASSERT_EQ(padded.size(), 4u * 1024 * 1024);
  EXPECT_EQ(read(padded + "\n" + agent("end").substr(0, agent("end").size() - 1)).items.size(), 2u);
  EXPECT_THAT(read("").items, IsEmpty());
}

TEST_F(HistoryTest, ReadsRecordsWhoseTypesAreWrittenWithEscapes) {
  // JSON may write any letter as an escape; the record is the same.
  const auto escaped = [](std::string line, std::string_view type, std::string_view written) {
    // Replaces the first occurrence only. The type must be in the line, for a failed `find` would
    // make `replace` throw.
    return line.replace(line.find(type), type.size(), written);
  };
  // The session record makes no item of its own, so this picture stands in as its witness: the
  // folder "s1" can be found only if the escaped "session_meta" was understood.
  dir_.write("home/generated_images/s1/img.png", kPng);
  const std::string meta =
      json::to_text(
          json::Object{{"type", "session_meta"}, {"payload", json::Object{{"session_id", "s1"}}}}) +
      "\n";
  // The hexadecimal digits of an escape may be of either case, hence one "f" and one "F".
  const std::string body =
      escaped(meta, "session_meta", R"(session\u005fmeta)") + agent("one") +
      escaped(agent("two"), "event_msg", R"(\u0065vent\u005Fmsg)") +
      item(json::Object{{"type", "Extension"}, {"kind", "image_gen.generation"}, {"id", "img"}});
  EXPECT_THAT(
      shown(read(body, CodexMediaMode::MediaLocal)),
      ElementsAre(R"(codex.assistant-message {"text":"one"})",
                  R"(codex.assistant-message {"text":"two"})",
                  "codex.assistant-message {\"mediaLocal\":[\"" +
                      to_utf8(dir_ / "home/generated_images/s1/img.png") + "\"],\"text\":\"\"}"));
}

TEST_F(HistoryTest, KeepsTheNewestItems) {
  std::string body;
  // Each text is its number, so the front item tells how many were dropped: 700 less 600 leaves
  // 101 as the oldest.
  for (int i = 1; i <= 700; ++i) body += agent(std::to_string(i));
  const RolloutHistory history = read(body);
  ASSERT_EQ(history.items.size(), 600u);
  EXPECT_EQ(history.items.front().payload["text"].as_string(), "101");
  EXPECT_TRUE(history.truncated);
  // Without a maximum nothing is dropped, and the same body is no longer truncated.
  EXPECT_FALSE(read(body, CodexMediaMode::Media, std::nullopt).truncated);
}

TEST_F(HistoryTest, GivesThePicturesOfALongThreadToTheItemsKept) {
  const std::string path = to_utf8(dir_.write("work/shot.png", kPng));
  dir_.write("home/generated_images/s1/late.png", kPng);
  const auto shot = [&](int i) {
    // One long message, so that the lines kept start well past the first reads of the file.
    const std::string padding = i == 50 ? std::string(3 << 20, ' ') : "";
    // The padding of 3 MiB stays below the limit of 4 MiB for a line, so item 50 is read like the
    // others and not passed over.
    return record(json::Object{{"type", "user_message"},
                               {"message", std::to_string(i) + padding},
                               {"local_images", json::Array{path}}});
  };
  std::string body = json::to_text(json::Object{{"type", "session_meta"},
                                                {"payload", json::Object{{"session_id", "s1"}}}}) +
                     "\n";
  // The body has 701 items: these 101, the generated image, and 599 more. Keeping 600 drops
  // exactly these, and their pictures must take nothing from the budget, or too little would be
  // left for the kept ones.
  for (int i = 1; i <= 101; ++i) body += shot(i);
  // The first item kept: the session named at the start still holds for it.
  body +=
      item(json::Object{{"type", "Extension"}, {"kind", "image_gen.generation"}, {"id", "late"}});
  for (int i = 102; i <= 700; ++i) body += shot(i);
  const RolloutHistory history = read(body, CodexMediaMode::MediaLocal);
  ASSERT_EQ(history.items.size(), 600u);
  EXPECT_TRUE(history.truncated);
  EXPECT_THAT(shown(history).front(), "codex.assistant-message {\"mediaLocal\":[\"" +
                                          to_utf8(dir_ / "home/generated_images/s1/late.png") +
                                          "\"],\"text\":\"\"}");
  std::vector<std::string> pictured;
  for (const CodexHistoryItem& entry : history.items) {
    // The generated image is an assistant's message, so asking for the kind leaves it out of this
    // count; it has used one of the 64 references already.
    if (entry.payload["mediaLocal"].as_array() && entry.kind == "user.message") {
      pictured.emplace_back(entry.payload["text"].as_string().value_or(""));
    }
  }
  // The rest of the budget of 64 goes to the next 63 items kept, 102 to 164.
  ASSERT_EQ(pictured.size(), 63u);
  EXPECT_EQ(pictured.front(), "102");
  EXPECT_EQ(pictured.back(), "164");
  // Once the budget is spent a picture is not lost silently: the text gets a note with the number
  // of images that have no reference.
  EXPECT_EQ(history.items.back().payload["text"].as_string(), "700\n\n[1 张图片]");
}

TEST_F(HistoryTest, TurnsMessagesIntoTextAndMedia) {
  const Path picture = dir_.write("work/out.png", kPng);
  const std::string path = to_utf8(picture);
  // The user's text is what follows the request heading, trimmed. Of four images only the local
  // one in the work folder gets a reference; the two data images and the one outside make the
  // note's 3. In the assistant's text a picture that can be shown leaves the text, one that cannot
  // leaves its label, and a web image stays as written.
  const std::string body =
      record(json::Object{{"type", "user_message"},
                          {"message", "notes\n## My request:\nfix the test  "},
                          {"images", json::Array{"data:a", "data:b"}},
                          {"local_images", json::Array{"file://" + path, "/outside.png"}}}) +
      agent("See ![chart](" + path +
            ") and ![gone](/home/user/none.png) and ![web](https://x/y.png)") +
      agent(std::string(9000, 'z'));
  EXPECT_THAT(
      shown(read(body, CodexMediaMode::MediaLocal)),
      ElementsAre("user.message {\"mediaLocal\":[\"" + path +
                      "\"],\"text\":\"fix the test\\n\\n[3 张图片]\"}",
                  "codex.assistant-message {\"mediaLocal\":[\"" + path +
                      "\"],\"text\":\"See  and gone and ![web](https://x/y.png)\"}",
                  "codex.assistant-message {\"text\":\"" + std::string(8000, 'z') + "…\"}"));

  // A chat package keeps all of a message, and one blob for equal pictures.
  dir_.write("work/same.png", kPng);
  // The two files differ in name but not in bytes. Blobs are kept by digest, so both references of
  // the message share one.
  const RolloutHistory blobs =
      read(agent("![a](" + path + ")![b](" + to_utf8(dir_ / "work/same.png") + ")") +
               agent(std::string(9000, 'z')),
           CodexMediaMode::MediaBlob);
  ASSERT_EQ(blobs.blobs.size(), 1u);
  EXPECT_EQ(blobs.items[0].payload["mediaBlob"].elements().size(), 2u);
  EXPECT_EQ(blobs.items[1].payload["text"].as_string()->size(), 9000u);
}

TEST_F(HistoryTest, SummarisesWorkAndKeepsUnknownItemsOnlyWhenAsked) {
  // `emplace` adds the type to whatever fields a case gives, so each case below lists only what it
  // is about.
  const auto run = [](json::Object fields) {
    fields.emplace("type", "CommandExecution");
    return item(std::move(fields));
  };
  // Nine records make six items. The shell wrapper is taken off a command, and one with nothing
  // behind it makes no item; neither do "Reasoning" and the unknown "Foo". A missing status counts
  // as success, "FAILED" is understood in capitals, and a path is shown by its last part, so
  // "src/lib/main.c" becomes "main.c".
  const std::string body =
      run({{"command", json::Array{"/bin/bash", "-lc", "ls -la"}}}) +
      run({{"command", json::Array{"/bin/zsh -lc   "}}}) +
      run({{"command", json::Array{"cat x"}},
           {"parsed_cmd",
            json::Array{json::Object{{"type", "read"}, {"path", "src/lib/main.c"}}}}}) +
      run({{"command", json::Array{"rg foo"}},
           {"status", "FAILED"},
           {"parsed_cmd",
            json::Array{json::Object{{"type", "search"}, {"query", "foo"}, {"path", "a/b"}}}}}) +
      item(json::Object{{"type", "FileChange"},
                        {"changes", json::Object{{"a", 1}, {"b", 2}, {"c", 3}}}}) +
      item(json::Object{{"type", "McpToolCall"}}) + item(json::Object{{"type", "WebSearch"}}) +
      item(json::Object{{"type", "Reasoning"}}) + item(json::Object{{"type", "Foo"}});
  EXPECT_THAT(
      shown(read(body)),
      ElementsAre(
          R"(codex.tool-completed {"kind":"command","ok":true,"title":"已运行 ls -la"})",
          R"(codex.tool-completed {"explore":true,"kind":"command","ok":true,"title":"已读取 main.c"})",
          R"(codex.tool-completed {"explore":true,"kind":"command","ok":false,"title":"已在 b 中搜索“foo”"})",
          R"(codex.tool-completed {"files":3,"kind":"file-change","ok":true,"title":"编辑了 3 个文件"})",
          R"(codex.tool-completed {"kind":"mcp","ok":true,"title":"调用工具 外部工具"})",
          R"(codex.tool-completed {"kind":"web-search","ok":true,"title":"联网检索"})"));
  const RolloutHistory kept =
      read(item(json::Object{{"type", "Foo"}}), CodexMediaMode::Media, 600, true);
  EXPECT_TRUE(kept.unrecognised_seen);
  EXPECT_EQ(kept.items.at(0).payload["title"].as_string(), "当前版本无法解读的记录(Foo)");
}

TEST_F(HistoryTest, FindsAGeneratedImageByItsIdInTheSessionsFolder) {
  dir_.write("home/generated_images/s1/img.png", kPng);
  dir_.write("home/generated_images/s1/pic.tar.gz", kPng);
  dir_.write("home/generated_images/s2/late.png", kPng);
  const std::string saved = to_utf8(dir_ / "home/generated_images/s1/img.png");
  const auto generated = [](json::Object members) {
    members.emplace("type", "Extension");
    members.emplace("kind", "image_gen.generation");
    return item(std::move(members));
  };
  const auto session = [](std::string_view id) {
    return json::to_text(json::Object{{"type", "session_meta"},
                                      {"payload", json::Object{{"session_id", id}}}}) +
           "\n";
  };
  // The first record shows the fallback: its saved path does not exist, so the id is tried. An id
  // with a path in it, such as "../img", must not find the file although joining it to a folder
  // might.
  const std::string body =
      session("s1") + generated({{"id", "img"}, {"savedPath", "/deleted.png"}}) +
      generated({{"id", "../img"}}) +
      // A saved path loses "file://" alone, written exactly so, and its blanks.
      generated({{"savedPath", "  file://" + saved + " "}}) +
      generated({{"savedPath", "FILE://" + saved}}) +
      // The id is the name without its last extension only.
      generated({{"id", "pic"}}) + generated({{"id", "pic.tar"}}) +
      // A later session's images are looked for in its own folder.
      session("s2") + generated({{"id", "late"}}) + generated({{"id", "img"}});
  const auto found = [&](std::string_view file) {
    return "codex.assistant-message {\"mediaLocal\":[\"" +
           to_utf8(dir_ / "home/generated_images" / file) + "\"],\"text\":\"\"}";
  };
  // A generation without a usable image still shows as a piece of work, so the eight records give
  // eight items in any case.
  const std::string none = R"(codex.tool-completed {"kind":"other","ok":true,"title":"生成图片"})";
  EXPECT_THAT(shown(read(body, CodexMediaMode::MediaLocal)),
              ElementsAre(found("s1/img.png"), none, found("s1/img.png"), none, none,
                          found("s1/pic.tar.gz"), found("s2/late.png"), none));
}

TEST(RolloutTimestamp, ReadsFixedPlacesAsUtc) {
  // A day beyond the month's end rolls over: 31 February 2024 is read as 2 March. A month of 13 is
  // refused instead. The epoch itself also gives 0, so it cannot be told from a time that could
  // not be read.
  const std::pair<std::string_view, std::int64_t> cases[] = {
      {"2025-03-04T05:06:07.890Z", 1'741'064'767'890},
      {"2025-03-04T05:06:07Z", 1'741'064'767'000},
      {"2024-02-31T00:00:00Z", 1'709'337'600'000},
      {"2025-13-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00Z", 0},
      {"2025-03-04", 0},
  };
  for (const auto& [text, millis] : cases)
    EXPECT_EQ(rollout_timestamp_ms(json::Value(text)), millis) << text;
  EXPECT_EQ(rollout_timestamp_ms(json::Value(5)), 0);
}

}  // namespace
}  // namespace pelmora::codex
