/*
 * Checks the journal against real log files and a clock that the tests move by hand. The reading
 * tests lay out files and compare the ids that read_recent returns; the writing test appends
 * entries and compares the exact text of the files. Folder, clock and events belong to the
 * fixture, and journal() makes a new object over them on each call, so a test can change a file
 * and read it afresh.
 */
#include "features/automation/operation_log.h"

#include <gtest/gtest.h>

#include "core/base/testing/manual_clock.h"
#include "core/ipc/testing/recorded_events.h"
#include "core/json/json.h"
#include "support/temp_dir.h"

namespace pelmora::automation {
namespace {

using namespace std::chrono_literals;

/// One line of a log file, for the entry `id`.
std::string line(std::string_view id) {
  // Ends in a newline, as append writes it, so that lines can be joined into a file.
  return json::to_text(
             OperationLog{.id = std::string(id), .method = "desktop.open", .status = "completed"}) +
         "\n";
}

std::vector<std::string> ids(const std::deque<OperationLog>& entries) {
  std::vector<std::string> found;
  for (const auto& entry : entries) found.push_back(entry.id);
  return found;
}

class OperationJournalTest : public testing::Test {
 protected:
  OperationJournal journal(std::chrono::minutes offset = 0min) {
    // The offset is captured by value, because the journal goes on using it after this call has
    // returned.
    return {folder_.path(), events_, clock_, [offset](WallTime) { return offset; }};
  }

  TempDir folder_;
  ManualClock clock_;  // 2026-03-09 08:00 UTC
  ipc::RecordedEvents events_;
};

TEST_F(OperationJournalTest, ReadsTheThreeNewestDaysOfTheLastThirtyAndDeletesOlderFiles) {
  folder_.write("cli-2026-02-06.jsonl", line("31 days ago"));
  folder_.write("cli-2026-02-07.jsonl", line("30 days ago"));
  // The middle line is no JSON and is skipped; reading goes on with the line after it.
  folder_.write("cli-2026-03-01.jsonl", line("a") + "not an entry\n" + line("b"));
  folder_.write("cli-2026-03-08.jsonl", "  " + line("c"));
  folder_.write("cli-2026-03-09.jsonl", line("d"));
  // Neither name holds a date, so these files are neither read nor deleted.
  folder_.write("cli-notes.jsonl", line("notes"));
  folder_.write("cli-.jsonl", line("empty"));

  EXPECT_EQ(ids(journal().read_recent()), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_FALSE(folder_.has("cli-2026-02-06.jsonl"));
  // 2026-02-07 is exactly 30 days before the clock's 2026-03-09, so its file stays, but it isn't
  // read because three newer ones exist.
  for (const auto* kept : {"cli-2026-02-07.jsonl", "cli-notes.jsonl", "cli-.jsonl"}) {
    EXPECT_TRUE(folder_.has(kept)) << kept;
  }
}

TEST_F(OperationJournalTest, ReadsOnlyTheCompleteLinesOfAFilesLast128KiB) {
  constexpr std::size_t kTail = 128 * 1024;
  const std::string last = line("last");
  // Exactly 128 KiB: read whole, its first line too.
  const std::string first = line("first");
  // The filler brings the size to kTail: its length leaves room for first, last and its own
  // newline. A line of spaces parses as no entry, so just the two real lines count.
  std::string whole =
      first + std::string(kTail - first.size() - last.size() - 1, ' ') + "\n" + last;
  ASSERT_EQ(whole.size(), kTail);
  folder_.write("cli-2026-03-08.jsonl", whole);
  EXPECT_EQ(ids(journal().read_recent()), (std::vector<std::string>{"first", "last"}));

  // One byte more: the tail starts inside the first line, which is dropped.
  folder_.write("cli-2026-03-08.jsonl", " " + whole);
  // The file has 131073 bytes, so reading starts at offset 1. Just a space was cut off and the
  // first entry is still whole, yet it is dropped.
  EXPECT_EQ(ids(journal().read_recent()), (std::vector<std::string>{"last"}));

  // The newest 200 entries are kept, oldest first.
  std::string many;
  for (int index = 0; index < 250; ++index) many += line(std::to_string(index));
  folder_.write("cli-2026-03-09.jsonl", many);
  const auto entries = journal().read_recent();
  // The older file's "last" and the ids 0 to 249 make 251 entries; the 51 oldest are dropped,
  // which are "last" and 0 to 49.
  ASSERT_EQ(entries.size(), 200u);
  EXPECT_EQ(entries.front().id, "50");
  EXPECT_EQ(entries.back().id, "249");
}

TEST_F(OperationJournalTest, ReadsEachLineInEitherFormAndSkipsALineThatIsNoEntry) {
  folder_.write("cli-2026-03-09.jsonl",
                // Read: a null exit code, an unknown key, and arrays that end after the status
                // or carry the task (itself an array) and the exit code.
                R"({"id":"null exit","atMs":-5,"method":"m","status":"s","exitCode":null})"
                "\n"
                R"({"id":"extra key","atMs":1,"method":"m","status":"s","x":1})"
                "\n"
                R"(["short array",1,"m","s"])"
                "\n"
                R"(["whole array",1,"m","s",[7,"/w","exec"],-3])"
                "\n"
                // Skipped: a fractional time, an exit code past 32 bits, no status, three elements.
                R"({"id":"fraction","atMs":1.5,"method":"m","status":"s"})"
                "\n"
                R"({"id":"wide","atMs":1,"method":"m","status":"s","exitCode":2147483648})"
                "\n"
                R"({"id":"no status","atMs":1,"method":"m"})"
                "\n"
                R"(["three",1,"m"])"
                "\n");
  const auto entries = journal().read_recent();
  EXPECT_EQ(ids(entries),
            (std::vector<std::string>{"null exit", "extra key", "short array", "whole array"}));
  EXPECT_FALSE(entries[2].task || entries[2].exit_code);
  // The nested array fills pid, cwd and command in the order of TaskInfo's fields.
  ASSERT_TRUE(entries[3].task);
  EXPECT_EQ(entries[3].task->cwd, "/w");
  EXPECT_EQ(entries[3].exit_code, -3);

  // Id, time, method and status are required, so three elements are one too few.
  const auto three = json::parse<OperationLog>(R"(["a",1,"m"])");
  ASSERT_FALSE(three);
  EXPECT_NE(
      three.error().message.find("invalid length 3, expected struct OperationLog with 6 elements"),
      std::string::npos)
      << three.error().message;
}

TEST_F(OperationJournalTest, WritesEachEntryToTheFileOfItsLocalDay) {
  // Eight hours ahead of UTC: local midnight is 16:00 UTC.
  OperationJournal ahead = journal(8h);
  OperationQueue queue;
  // Now 15:59:59 UTC, which is 23:59:59 local time on 9 March; the second added below reaches
  // midnight and the next day's file.
  clock_.advance(8h - 1s);
  ahead.append(&queue, {.id = "before", .method = "desktop.open", .status = "pending"});
  clock_.advance(1s);
  ahead.append(&queue, {.id = "after", .method = "desktop.open", .status = "cancelled"});

  EXPECT_EQ(folder_.read("cli-2026-03-09.jsonl"),
            R"({"id":"before","atMs":1773071999000,"method":"desktop.open","status":"pending"})"
            "\n");
  EXPECT_EQ(folder_.read("cli-2026-03-10.jsonl"),
            R"({"id":"after","atMs":1773072000000,"method":"desktop.open","status":"cancelled"})"
            "\n");
  EXPECT_EQ(queue.copy().size(), 2u);
  EXPECT_EQ(events_.payloads("desktop-cli-log").size(), 2u);
}

}  // namespace
}  // namespace pelmora::automation
