/*
 * Copies the recorded Codex home into the test's temporary folder and rewrites the recorded paths
 * to point there, first in the rollouts, then in the state database. The ids of the three sample
 * threads are then looked up in that database, so tests need not spell them out. Each failed step
 * throws, which stops the test before it runs on a half-built home.
 */
#include "features/codex/sessions/testing/codex_home_fixture.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "core/base/text.h"
#include "core/store/files.h"
#include "core/store/sqlite.h"
#include "support/repository.h"

namespace pelmora::codex {
namespace {

Path fixture_folder() {
  return repository_root() / "src/features/codex/sessions/testdata/home";
}

// Unwraps a result or throws with the step's name; a void result is only checked.
template <class T>
T must_have(Result<T> result, std::string_view step) {
  if (!result) throw std::runtime_error(std::string(step) + ": " + result.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace

CodexHomeFixture::CodexHomeFixture() {
  namespace fs = std::filesystem;
  const std::string origin_text = must_have(read_file(fixture_folder() / "ORIGIN"), "origin");
  const auto origin = split_lines(origin_text);
  // ORIGIN holds the recorded home on its first line and the recorded project on its second; at()
  // throws if either is missing.
  const std::string old_home(origin.at(0));
  const std::string old_project(origin.at(1));
  const std::string new_home = to_utf8(home());
  const std::string new_project = to_utf8(project());

  // Must exist before the picture is moved into it, since rename() makes no folders.
  fs::create_directories(project());
  fs::copy(fixture_folder(), home(), fs::copy_options::recursive);
  fs::rename(home() / "chart.png", project() / "chart.png");
  fs::remove(home() / "ORIGIN");
  for (const auto& entry : fs::recursive_directory_iterator(home())) {
    if (entry.path().extension() != ".jsonl") continue;
    const std::string text = must_have(read_file(entry.path()), "rollout");
    must_have(write_file_atomic(entry.path(), replace_all(replace_all(text, old_home, new_home),
                                                          old_project, new_project)),
              "rollout");
  }

  auto database = must_have(sqlite::Database::open(state_database(), sqlite::Open::ReadWrite),
                            "state database");
  // The rollout paths lie under the home and the working folders under the project, so each column
  // has its own pair replaced.
  must_have(database.execute("update threads set rollout_path = replace(rollout_path, ?1, ?2), "
                             "cwd = replace(cwd, ?3, ?4)",
                             old_home, new_home, old_project, new_project),
            "paths");
  visible_ = must_have(database.query_one<std::string>(
                           "select id from threads where source = 'vscode' and archived = 0"),
                       "visible");
  archived_ = must_have(
      database.query_one<std::string>("select id from threads where archived = 1"), "archived");
  exec_ = must_have(database.query_one<std::string>("select id from threads where source = 'exec'"),
                    "exec");
}

// Opens the database anew on each call, so it sees what a test has changed since.
Path CodexHomeFixture::rollout_of(const std::string& thread_id) const {
  auto database =
      must_have(sqlite::Database::open(state_database(), sqlite::Open::ReadOnly), "state database");
  return to_path(must_have(
      database.query_one<std::string>("select rollout_path from threads where id = ?1", thread_id),
      "rollout"));
}

}  // namespace pelmora::codex
