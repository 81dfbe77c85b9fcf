/*
 * Checks the doctor summary at three levels: report texts fed straight to the reader, the real
 * pinned Codex run against a loopback provider, and shell scripts that hang or fail. The hanging
 * script leaves the id of its own child in a file, so that a test can see through /proc whether
 * the whole process tree has ended. Those tests therefore need Linux and a /bin/sh.
 */
#include "features/codex/install/doctor.h"

#include <filesystem>
#include <stop_token>
#include <thread>

#include "core/json/json.h"
#include "core/net/testing/scripted_server.h"
#include "core/store/files.h"
#include "features/codex/config/testing/test_codex_home.h"
#include "support/expect.h"
#include "support/repository.h"

namespace pelmora::codex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// Whether the process runs; a zombie that nobody reaped yet has ended.
bool is_alive(int pid) {
  const auto stat = read_file(to_path("/proc/" + std::to_string(pid) + "/stat"));
  if (!stat) return false;
  // The state letter follows the name in parentheses: in "1234 (sleep) S 1" the match is at 11 and
  // the letter at 13. A missing file, handled above, means that the process is gone altogether.
  const auto state = stat->find(") ");
  return state != std::string::npos && stat->at(state + 2) != 'Z';
}

std::string summary_of(std::string_view report) {
  return json::to_text(read_codex_doctor_report(report, "cli"));
}

TEST(CodexDoctor, SummarisesTheNetworkEnvironment) {
  // "Z" comes first in the report but last in the summary, the number "n" is left out, and the
  // absent schemaVersion shows as null.
  EXPECT_EQ(summary_of(R"({"codexVersion": 0.1, "checks": {"network.env": {"details":
                {"Z": "last", "n": 3, "A": "first"}}}})"),
            R"({"available":true,"source":"cli","codexVersion":"0.1","schemaVersion":null,)"
            R"("details":[["A","first"],["Z","last"]]})");
  const std::string unavailable =
      R"({"available":false,"source":null,"codexVersion":null,"schemaVersion":null,"details":[]})";
  for (const std::string_view report :
       {R"({"checks": {"network.env": {"details": {}}}})",
        R"({"checks": {"network.env": {"details": {"n": 1}}}})",
        R"({"checks": {"network.env": {"details": ["a"]}}})", R"({"checks": {}})", "not json"}) {
    EXPECT_EQ(summary_of(report), unavailable) << report;
  }
}

TEST(CodexDoctor, RunsTheRealDoctor) {
  TestCodexHome home;
  // The doctor checks that the provider answers; only a stand-in on loopback can.
  net::ScriptedServer provider;
  provider.reply_by([](const net::RecordedRequest&) { return net::Reply::json(R"({"data":[]})"); });
  home.write("config.toml", R"(model_provider = "local"
check_for_update_on_startup = false
[model_providers.local]
name = "local"
base_url = ")" + provider.url("/v1") +
                                R"("
wire_api = "responses"
env_key = "LOCAL_KEY"
supports_websockets = false
)");
  // LOCAL_KEY is the variable that `env_key` in the config above names, so the two must change
  // together.
  auto environment = home.environment().set("LOCAL_KEY", "local").set("PATH", "/usr/bin:/bin");
  const auto report = cli_doctor_command(pinned_codex(), environment);
  ASSERT_TRUE(report.has_value());
  const CodexDoctorSummary summary = read_codex_doctor_report(*report, "cli");
  EXPECT_TRUE(summary.available);
  // Tied to the build that pinned_codex() gives; a new pin needs a new number here.
  EXPECT_EQ(summary.codex_version, "0.154.0");
  EXPECT_EQ(summary.schema_version, "1");
  EXPECT_FALSE(summary.details.empty());
}

/// A doctor that prints, then hangs with a child of its own, whose id it leaves in `pid_file`.
Path hung_doctor(TempDir& dir, const Path& pid_file) {
  // `$!` is the id of the background sleep, and `wait` keeps the script itself alive after it has
  // printed. The path stands between single quotes, so it must not contain one.
  const Path tool = dir.write(
      "codex", "#!/bin/sh\nsleep 300 &\necho $! > '" + to_utf8(pid_file) + "'\necho '{}'\nwait\n");
  fs::permissions(tool, fs::perms::owner_all);
  return tool;
}

TEST(CodexDoctor, EndsAHungDoctorAndWhatItStarted) {
  TempDir dir;
  const Path pid_file = dir / "grandchild";
  const Path tool = hung_doctor(dir, pid_file);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(cli_doctor_command(tool, platform::Environment().set("PATH", "/usr/bin:/bin"), 500ms),
            std::nullopt);
  // Far below the 300 seconds of the sleep, so the time limit must have ended the run.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const int grandchild = std::stoi(must(read_file(pid_file)));
  // The end of the grandchild may show a little later than the return of the call, hence the
  // repeated look.
  EXPECT_TRUE(eventually([&] { return !is_alive(grandchild); }));

  // The output is valid JSON, so the exit status 1 is what makes the result none.
  const Path failing = dir.write("failing", "#!/bin/sh\necho '{\"checks\":{}}'\nexit 1\n");
  fs::permissions(failing, fs::perms::owner_all);
  EXPECT_EQ(cli_doctor_command(failing, {}), std::nullopt);
}

TEST(CodexDoctor, AShutdownEndsAHungDoctorWithoutWaitingForTheTimeLimit) {
  TempDir dir;
  const Path pid_file = dir / "grandchild";
  const Path tool = hung_doctor(dir, pid_file);
  std::stop_source shutdown;
  std::jthread quit([&] {
    // The stop waits for the line end after the id. Stopping earlier could end the script before
    // the id is written, and the read below would fail.
    std::ignore = eventually([&] { return read_file(pid_file).value_or("").ends_with('\n'); });
    shutdown.request_stop();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(cli_doctor_command(tool, platform::Environment().set("PATH", "/usr/bin:/bin"),
                               kDiagnosticTimeout, shutdown.get_token()),
            std::nullopt);
  // Ten seconds is less than kDiagnosticTimeout, so a pass shows that the stop ended the run and
  // not the time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const int grandchild = std::stoi(must(read_file(pid_file)));
  EXPECT_TRUE(eventually([&] { return !is_alive(grandchild); }));
}

}  // namespace
}  // namespace pelmora::codex
