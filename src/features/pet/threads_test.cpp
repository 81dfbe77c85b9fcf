#include "features/pet/threads.h"

#include <chrono>
#include <map>
#include <thread>

#include <gmock/gmock.h>

#include "core/base/text.h"
#include "core/store/sqlite.h"
#include "features/codex/sessions/rollout.h"
#include "features/codex/sessions/testing/codex_home_fixture.h"
#include "support/temp_dir.h"

namespace pelmora::pet {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

constexpr std::string_view kNewerSchema =
    "create table threads (id text primary key, title text, name text, preview text, cwd text, "
    "archived integer not null default 0, updated_at integer not null default 0, updated_at_ms "
    "integer, recency_at_ms integer)";
constexpr std::string_view kOlderSchema =
    "create table threads (id text primary key, title text, cwd text, archived integer not null "
    "default 0, updated_at integer not null default 0)";

Path make_database(const TempDir& dir, std::string_view schema, std::string_view rows) {
  const Path path = dir / "state_5.sqlite";
  auto database = sqlite::Database::open(path, sqlite::Open::Create);
  EXPECT_TRUE(database);
  EXPECT_TRUE(database->execute_script(std::string(schema) + ";" + std::string(rows)));
  return path;
}

std::vector<std::string> titles(const std::vector<DesktopPetTaskTitle>& list) {
  std::vector<std::string> out;
  for (const auto& row : list) out.push_back(row.title + " @" + row.project_name);
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(PetThreads, ShortHashFormat) {
  EXPECT_TRUE(is_short_thread_hash("0a1B2c3D"));
  for (const char* text : {"0a1b2c3", "0a1b2c3d4", "0a1b2c3g", ""}) {
    EXPECT_FALSE(is_short_thread_hash(text)) << text;
  }
}

TEST(PetThreads, ProjectNameOfAWorkingFolder) {
  const std::vector<codex::LocalProjectRoot> roots{{"/src", "Outer"}, {"/src/app", "Inner"}};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/src/app/web", "Inner"},
      {"/src/lib", "Outer"},
      {"/home/u/Documents/Codex/2025-06-01/x", "临时对话"},
      {"C:\\Users\\u\\Documents\\Codex\\work", "work"},
      {"/tmp/ spaced /", "spaced"},
      {"/", "其他任务"},
  };
  for (const auto& [cwd, expected] : cases) {
    EXPECT_EQ(desktop_pet_project_name(cwd, roots), expected) << cwd;
  }
}

TEST(PetThreads, NewerSchemaPrefersNameThenTitleThenPreview) {
  TempDir dir;
  const Path path = make_database(
      dir, kNewerSchema,
      "insert into threads values ('a', 'Title A', '  ', null, '/w/alpha', 0, 1, 1000, 3);"
      "insert into threads values ('b', ' ', null, ' preview b ', '/w/beta', 0, 2, 0, 2);"
      "insert into threads values ('c', null, null, '  ', '/w/c', 0, 3, 3000, 9);"
      "insert into threads values ('d', 'Named', 'Name D', null, '/w/d', 1, 4, 4000, 8);"
      "insert into threads values ('e', 'No folder', null, null, null, 0, 5, 5000, 7);");
  const auto recent = desktop_pet_list_codex_threads(path, {}, std::nullopt);
  EXPECT_THAT(titles(recent), ElementsAre("Title A @alpha", "preview b @beta"));
  EXPECT_EQ(recent[0].thread_hash, codex::rollout_thread_hash("a"));
  EXPECT_EQ(recent[0].updated_at_ms, 1000);
  EXPECT_EQ(recent[1].updated_at_ms, 2000);

  EXPECT_THAT(titles(desktop_pet_list_codex_threads(path, {}, "d")), ElementsAre("Name D @d"));
  // An id longer than 128 bytes lists the recent threads instead.
  EXPECT_EQ(desktop_pet_list_codex_threads(path, {}, std::string(129, 'd')).size(), 2u);
  EXPECT_THAT(desktop_pet_list_codex_threads(dir / "missing.sqlite", {}, std::nullopt), IsEmpty());
}

TEST(PetThreads, ADatabaseLockedPastTheTimeoutIsNotReadAsTheOlderSchema) {
  TempDir dir;
  const Path path = make_database(
      dir, kNewerSchema,
      "insert into threads values ('a', 'Title A', 'Name A', null, '/w/alpha', 0, 1, 1000, 2);"
      "insert into threads values ('b', null, null, 'Preview B', '/w/beta', 0, 2, 2000, 1);");
  auto writer = sqlite::Database::open(path, sqlite::Open::ReadWrite);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->execute_script("begin exclusive"));
  // The lock outlasts the first statement's wait and ends during the second's.
  std::thread reader([&] {
    const auto recent = desktop_pet_list_codex_threads(path, {}, std::nullopt);
    if (!recent.empty()) {
      ADD_FAILURE() << "listed while locked: " << testing::PrintToString(titles(recent));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2250));
  ASSERT_TRUE(writer->execute_script("rollback"));
  reader.join();
  EXPECT_THAT(titles(desktop_pet_list_codex_threads(path, {}, std::nullopt)),
              ElementsAre("Name A @alpha", "Preview B @beta"));
}

TEST(PetThreads, OlderSchemaListsNewestFirst) {
  TempDir dir;
  const Path path = make_database(dir, kOlderSchema,
                                  "insert into threads values ('a', 'Old', '/w/x', 0, 10);"
                                  "insert into threads values ('b', 'New', '/w/y', 0, 20);"
                                  "insert into threads values ('c', 'Gone', '/w/z', 1, 30);");
  const auto recent = desktop_pet_list_codex_threads(path, {}, std::nullopt);
  EXPECT_THAT(titles(recent), ElementsAre("New @y", "Old @x"));
  EXPECT_EQ(recent[0].updated_at_ms, 20000);
}

TEST(PetThreads, ADatabaseWhosePathLooksLikeAnAddressIsReadAsTheFileItNames) {
  // As a URI, "#" and "?" would end the path, and "%41" would be an "A".
  TempDir dir;
  const Path folder = dir / "Codex #2 ?mode=rwc %41";
  std::filesystem::create_directories(folder);
  const Path path = folder / "state_5.sqlite";
  {
    auto database = sqlite::Database::open(path, sqlite::Open::Create);
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->execute_script(std::string(kOlderSchema) +
                                         ";insert into threads values ('a', 'Odd', '/w/x', 0, 1)"));
  }
  EXPECT_THAT(titles(desktop_pet_list_codex_threads(path, {}, std::nullopt)),
              ElementsAre("Odd @x"));
  EXPECT_EQ(desktop_pet_resolve_thread_hash(path, codex::rollout_thread_hash("a")), "a");
  // Nothing was made beside it, as a file of the name cut short.
  const auto entries = [](const Path& at) {
    return std::distance(std::filesystem::directory_iterator(at),
                         std::filesystem::directory_iterator());
  };
  EXPECT_EQ(entries(dir.path()), 1);
  EXPECT_EQ(entries(folder), 1);
}

TEST(PetThreads, ResolveAHashToItsThread) {
  codex::CodexHomeFixture fixture;
  const std::string& id = fixture.visible_thread();
  const std::string hash = codex::rollout_thread_hash(id);
  EXPECT_EQ(desktop_pet_resolve_thread_hash(fixture.state_database(), hash), id);
  EXPECT_THAT(titles(desktop_pet_list_codex_threads(fixture.state_database(), {}, id)),
              ElementsAre(::testing::EndsWith("@project")));

  const auto failure = [&](std::string_view given) {
    const auto result = desktop_pet_resolve_thread_hash(fixture.state_database(), given);
    return result ? std::string("found") : result.error().message;
  };
  EXPECT_EQ(failure(upper(hash)), "Codex thread not found");
  EXPECT_EQ(failure("xyz"), "invalid thread hash");
}

TEST(PetThreads, TwoThreadsOfOneHashAreAmbiguous) {
  std::map<std::string, std::string> seen;
  std::pair<std::string, std::string> pair;
  for (int i = 0; pair.first.empty(); ++i) {
    const std::string id = "t" + std::to_string(i);
    const auto [entry, added] = seen.emplace(codex::rollout_thread_hash(id), id);
    if (!added) pair = {entry->second, id};
  }
  TempDir dir;
  const Path path = make_database(dir, kOlderSchema,
                                  "insert into threads values ('" + pair.first +
                                      "', 'a', '/w', 0, 1); insert into threads values ('" +
                                      pair.second + "', 'b', '/w', 0, 2);");
  const auto result = desktop_pet_resolve_thread_hash(path, codex::rollout_thread_hash(pair.first));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "ambiguous Codex thread hash");
}

}  // namespace
}  // namespace pelmora::pet
