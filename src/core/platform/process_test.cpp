/*
 * Checks how children are started, talked to and ended, using a real probe program whose first
 * argument selects what it does. Ordinary runs go through `run_well`, while expected failures are
 * compared through `code_of`. Where a program must outlive the call that started it, a file lock
 * held by the test keeps it waiting, and a mark file shows that it went on after the release.
 */
#include "core/platform/process.h"

#include <thread>

#include "core/platform/contract/probe.h"
#include "core/platform/file_lock.h"
#include "support/expect.h"
#include "support/temp_dir.h"

namespace pelmora::platform {
namespace {

using namespace std::chrono_literals;

ProcessOutput run_well(const Command& command, RunOptions options = {}) {
  options.deadline = ample_time();
  return must(run(command, options));
}

// Success gives the empty code, which equals none of the errors compared below, so an unexpected
// success fails the check as well.
template <class T>
std::error_code code_of(const Result<T>& result) {
  return result ? std::error_code() : result.error().code;
}

TEST(Process, ArgumentsArriveUnchanged) {
  std::vector<std::string> arguments = {"arguments"};
  std::string expected;
  // Backslashes at the end of an argument or before a quote are the hard cases on Windows, where
  // they change how the quote is read. The empty argument must still arrive, as "[]".
  for (const char* argument : {"", "a b", R"(say "hi")", R"(C:\a b\)", R"(\\"\)", "$HOME;%PATH%&*",
                               "模型\t😀", "two\nlines"}) {
    arguments.push_back(argument);
    expected += '[' + arguments.back() + ']';
  }
  EXPECT_EQ(run_well(probe(arguments)).output, expected);
}

TEST(Process, GetsItsEnvironmentAndFolder) {
  auto command = probe({"variable", "PELMORA_PROBE"});
  EXPECT_EQ(run_well(command).output, "(unset)");
  command.environment.set("PELMORA_PROBE", "值=1");
  EXPECT_EQ(run_well(command).output, "值=1");

  const TempDir folder;
  command = probe({"folder"});
  command.working_folder = folder.write("项目 a/file", "").parent_path();
  EXPECT_EQ(to_path(run_well(command).output).filename(), to_path("项目 a"));
}

TEST(Process, ABareNameIsSoughtOnTheChildsOwnPath) {
  auto command = probe({"arguments", "found"});
  const Path folder = command.program.parent_path();
  command.program = "platform_probe";
  // The search uses the command's own environment, so the PATH of this process cannot help out.
  command.environment.unset("PATH");
  EXPECT_EQ(code_of(run(command)), std::errc::no_such_file_or_directory);
  command.environment.append_to_search_path(folder);
  EXPECT_EQ(run_well(command).output, "[found]");
}

TEST(Process, WhatCannotStartIsAnError) {
  auto missing = probe({});
  missing.program.replace_filename("missing.exe");
  EXPECT_EQ(code_of(run(missing)), std::errc::no_such_file_or_directory);
  EXPECT_EQ(code_of(start_detached(missing)), std::errc::no_such_file_or_directory);

  auto nowhere = probe({"folder"});
  nowhere.working_folder = missing.program;
  EXPECT_FALSE(run(nowhere));
  // The length is given because a plain literal would end at the NUL.
  EXPECT_EQ(code_of(run(probe({std::string("a\0b", 3)}))), std::errc::invalid_argument);
}

TEST(Process, ReportsExitCodeAndCutsStandardErrorOff) {
  const auto ended = run_well(probe({"fail", "300000"}), {.max_output = 1000});
  EXPECT_EQ(ended.exit_code, 3);
  EXPECT_EQ(ended.output, "out");
  EXPECT_EQ(ended.errors, std::string(1000, 'e'));
}

TEST(Process, MoreThanThePipesHoldFlowsBothWays) {
  // Each round adds a line of 1000 bytes whose letter follows from the length so far: 'a' at 0,
  // 'l' at 1000 (1000 % 23 is 11), 'w' at 2000. Neighbouring lines thus differ, and a lost or
  // swapped one would show.
  std::string input;
  while (input.size() < 1'000'000) input += std::string(999, 'a' + input.size() % 23) + '\n';
  EXPECT_TRUE(run_well(probe({"echo"}), {.input = input}).output == input + "end");
  // This child ends without reading its input, so the write meets a broken pipe, which `run`
  // passes over.
  EXPECT_EQ(run_well(probe({"arguments", "deaf"}), {.input = input}).output, "[deaf]");
}

TEST(Process, EndlessOutputIsRefused) {
  EXPECT_EQ(code_of(run(probe({"flood"}), {.deadline = ample_time(), .max_output = 100'000})),
            kTooMuchOutput);
  auto child = must(Child::start(probe({"flood"}), {.output = true, .max_output = 100'000}));
  EXPECT_EQ(code_of(child.read_line(ample_time())), kTooMuchOutput);
}

TEST(Process, TalksLineByLine) {
  auto child = must(Child::start(probe({"echo"}), {.input = true, .output = true}));
  must(child.write("one\n\ntw", ample_time()));
  EXPECT_EQ(must(child.read_line(ample_time())), "one");
  EXPECT_EQ(must(child.read_line(ample_time())), "");
  // No line feed has followed "tw" yet, so the wait runs out. Giving up loses nothing: the line
  // still arrives whole as "two" below.
  EXPECT_EQ(code_of(child.read_line(Deadline::after(20ms))), kTimedOut);
  EXPECT_TRUE(child.is_running());

  must(child.write("o\n", ample_time()));
  EXPECT_EQ(must(child.read_line(ample_time())), "two");
  child.close_input();
  // The probe adds "end" without a line feed once its input is closed, so this is an unfinished
  // last line.
  EXPECT_EQ(must(child.read_line(ample_time())), "end");
  EXPECT_EQ(must(child.read_line(ample_time())), std::nullopt);
  EXPECT_TRUE(eventually([&] { return !child.is_running(); }));
  EXPECT_EQ(code_of(child.write("late", ample_time())), std::errc::broken_pipe);
}

TEST(Process, AWaitEndsAtItsDeadlineOrOnRequest) {
  const std::string more_than_a_pipe(1'000'000, 'x');
  EXPECT_EQ(code_of(run(probe({"family", "0"}),
                        {.input = more_than_a_pipe, .deadline = Deadline::after(50ms)})),
            kTimedOut);

  auto child = must(Child::start(probe({"family", "0"})));
  std::stop_source stop;
  const std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    stop.request_stop();
  });
  // No time is set, so only the stop request can end this wait.
  EXPECT_EQ(code_of(child.finish({.stop = stop.get_token()})), kStopped);
}

TEST(Process, DestroyingAChildEndsItsWholeTree) {
  std::vector<std::uint32_t> family;
  {
    auto child = must(Child::start(probe({"family", "2"}), {.output = true}));
    family.push_back(child.id());
    while (family.size() < 3) {
      const auto line = must(child.read_line(ample_time()));
      ASSERT_TRUE(line) << "the probe ended before it named all of its family";
      family.push_back(std::stoul(*line));
    }
    for (const auto id : family) EXPECT_TRUE(is_process_running(id));
  }
  // The child itself must be gone as soon as the destructor returns. Its two descendants may take
  // a moment longer, so they are polled for.
  EXPECT_FALSE(is_process_running(family.front()));
  for (const auto id : family) EXPECT_TRUE(eventually([&] { return !is_process_running(id); }));
}

TEST(Process, AProcessRunsSinceATimeOnlyWhenItHadStartedByThen) {
  const auto self = current_process_id();
  const auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(is_process_running_since(self, now));
  EXPECT_FALSE(is_process_running_since(self, now - std::chrono::days(30)));
  // This relies on the test process having started less than an hour ago.
  EXPECT_FALSE(is_process_running_since(self, now - 1h));
  EXPECT_FALSE(is_process_running_since(0x7FFF'FFF0, now));
}

TEST(Process, AWatchedStartTellsHowTheProgramEndedOrLeavesItRunning) {
  EXPECT_EQ(must(start_detached_watched(probe({"fail", "0"}), 60s)), 3);
  EXPECT_EQ(must(start_detached_watched(probe({"arguments"}), 60s)), 0);
  auto missing = probe({});
  missing.program.replace_filename("missing.exe");
  EXPECT_EQ(code_of(start_detached_watched(missing, 60s)), std::errc::no_such_file_or_directory);

  const TempDir folder;
  {
    // While this lock is held the waiter cannot finish, so the watch below has to run out. Leaving
    // the block releases the lock, and the waiter can then leave its mark.
    const auto turn = must(FileLock::acquire(folder / "lock"));
    const auto waiter = probe({"take-turn", to_utf8(folder / "lock"), to_utf8(folder / "mark")});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(must(start_detached_watched(waiter, 300ms)), std::nullopt);
    // The bound is far above 300 ms to allow for a slow machine, and still shows that the call did
    // not wait for the program.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_FALSE(folder.has("mark"));
  }
  // Still running after the watch, it goes on to its end.
  EXPECT_TRUE(eventually([&] { return folder.has("mark"); }));
}

TEST(Process, ADetachedProgramOutlivesItsStarter) {
  const TempDir folder;
  {
    const auto turn = must(FileLock::acquire(folder / "lock"));
    const auto starter =
        probe({"detach", "take-turn", to_utf8(folder / "lock"), to_utf8(folder / "mark")});
    // The starter ends while the program it detached still waits for the lock, so a mark that
    // appears later can only come from a program that outlived it.
    EXPECT_TRUE(run_well(starter).succeeded());
    EXPECT_FALSE(folder.has("mark"));
  }
  EXPECT_TRUE(eventually([&] { return folder.has("mark"); }));
}

}  // namespace
}  // namespace pelmora::platform
