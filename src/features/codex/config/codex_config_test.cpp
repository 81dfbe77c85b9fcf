#include "features/codex/config/codex_config.h"

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/platform/file_lock.h"
#include "features/codex/config/settings.h"
#include "features/codex/config/testing/test_codex_home.h"
#include "support/expect.h"
#include "support/pipes.h"

namespace pelmora::codex {
namespace {

using Kind = CodexConfigEditError::Kind;

DocumentEdit set(std::string key, int value) {
  return [=](toml::Document& document) { return document.set({key}, value); };
}

/// A lock of `age` whose owner file holds `owner`, or none at all.
void plant_lock(const TestCodexHome& home, std::optional<std::string> owner, Duration age) {
  if (owner)
    home.write(".pelmora.lock/owner", *owner);
  else
    std::filesystem::create_directories(home / kLockFolder);
  last_write_time(home / kLockFolder, std::filesystem::file_time_type::clock::now() - age);
}

void plant_lock(const TestCodexHome& home, std::uint32_t pid, Duration age) {
  plant_lock(home, fmt::format("pid={}\nwho=someone\n", pid), age);
}

TEST(CodexHome, IsTheVariableElseInTheUsersHome) {
  platform::Environment environment;
  EXPECT_EQ(resolve_codex_home(environment.set("HOME", "/h")), Path("/h/.codex"));
  EXPECT_EQ(resolve_codex_home(environment.set("CODEX_HOME", " c ")), Path(" c "));
}

TEST(CodexConfigEdit, RefusesToLoseWhatTheNormaliserDoesNotName) {
  TestCodexHome home;
  const std::string original = "a = 1\nb = 2\n[t.u]\n";
  home.write("config.toml", original);
  const CodexConfigEdit how{.source = "test", .normaliser = without_keys({"a"})};
  EXPECT_EQ(failure_of(home.config.edit(how, without_keys({"a", "b"}))),
            "有 1 个顶层配置项没能保留下来");
  EXPECT_EQ(failure_of(home.config.edit(how, without_keys({"t"}))), "有 2 个配置段没能保留下来");
  EXPECT_EQ(home.read("config.toml"), original);
  EXPECT_EQ(must(home.config.edit(how, without_keys({"a"}))), EditOutcome::Written);
}

TEST(CodexConfigEdit, SkipsOrFailsAsAsked) {
  TestCodexHome home;
  const auto edit = [&](const CodexConfigEdit& how) { return home.config.edit(how, set("a", 1)); };
  EXPECT_EQ(must(edit({.missing_file_is_done = true})), EditOutcome::NothingToDo);

  home.write("config.toml", "[");
  EXPECT_EQ(edit({}).error().kind, Kind::ParseFailed);
  EXPECT_EQ(must(edit({.skip_when_unreadable = true})), EditOutcome::Skipped);

  const ConfigLock lock = must(ConfigLock::acquire(home.path(), "holder"));
  EXPECT_EQ(home.read(".pelmora.lock/owner"),
            fmt::format("pid={}\nwho=holder\n", platform::current_process_id()));
  EXPECT_EQ(edit({.lock_patience = 0s}).error().kind, Kind::LockBusy);
  EXPECT_EQ(must(edit({.skip_when_busy = true, .lock_patience = 0s})), EditOutcome::Skipped);
}

TEST(CodexConfigRead, OpensOnlyARegularFileAndFollowsALinkToOne) {
  TestCodexHome home;
  const std::string linked = R"(model_provider = "p"
[model_providers.p]
http_headers = { "x-pelmora-client" = "desktop" }
)";
  std::filesystem::create_symlink(home.write("dotfiles/config.toml", linked), home / "config.toml");
  EXPECT_TRUE(codex_config_targets_desktop_client(home.config));

  // As the desktop's start asks, on its way to the tray.
  std::filesystem::remove(home / "config.toml");
  const Path pipe = home / "config.toml";
  ASSERT_TRUE(make_pipe(pipe));
  EXPECT_FALSE(
      without_waiting_on(pipe, [&] { return codex_config_targets_desktop_client(home.config); }));
  const auto edited = without_waiting_on(pipe, [&] { return home.config.edit({}, set("a", 1)); });
  ASSERT_FALSE(edited.has_value());
  EXPECT_EQ(edited.error().kind, Kind::ReadFailed);
  EXPECT_EQ(edited.error().explain().message, "读取 config.toml 失败：not a regular file");
}

TEST(CodexConfigEdit, KeepsTheNewestTenBackups) {
  TestCodexHome home;
  home.write(".pelmora-backups/auth.json.1.bak", "");
  // A name that is not UTF-8 is nobody's backup of config.toml, whatever it looks like.
  const std::string foreign = "config.toml.\xff.bak";
  std::ofstream(home / kBackupsFolder / Path(foreign)) << "theirs";
  for (int i = 0; i <= 12; ++i) must(home.config.edit({}, set("a", i)));  // All in one millisecond.

  const auto backups = home.backups();
  ASSERT_EQ(backups.size(), 12u);
  EXPECT_EQ(backups[0], "auth.json.1.bak");
  EXPECT_EQ(home.read(".pelmora-backups/" + backups[1]), "a = 2\n");
  EXPECT_EQ(home.read(".pelmora-backups/" + backups[10]), "a = 11\n");
  EXPECT_EQ(backups[11], foreign);
}

TEST(ConfigLock, IsTakenOverOnlyWhenAbandoned) {
  constexpr std::uint32_t kNoSuchProcess = 0x7FFF'FFF0;
  const auto owner = [](std::uint32_t pid) { return fmt::format("pid={}\nwho=someone\n", pid); };
  const std::uint32_t running = platform::current_process_id();
  // Only a named owner that has ended frees the lock before it is a minute old: a lock of another
  // program, which names nobody, or names them in its own words, is waited for.
  for (const auto& [text, age, taken] :
       std::vector<std::tuple<std::optional<std::string>, Duration, bool>>{
           {owner(running), 10s, false},
           {owner(running), 61s, true},
           {owner(kNoSuchProcess), 10s, true},
           {std::nullopt, 10s, false},
           {std::nullopt, 61s, true},
           {"", 10s, false},
           {"held by a script\n", 10s, false},
           {"pid=\nwho=x\n", 10s, false},
       }) {
    TestCodexHome home;
    plant_lock(home, text, age);
    EXPECT_EQ(ConfigLock::acquire(home.path(), "test", 0s).has_value(), taken)
        << text.value_or("(no owner)") << " " << age.count();
  }
}

TEST(ConfigLock, EditsThatMeetAtAnAbandonedLockAllSurvive) {
  TestCodexHome home;
  plant_lock(home, 1, 2min);
  constexpr int kWriters = 6;
  {
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        EXPECT_TRUE(home.config.edit({.lock_patience = 50s}, set(fmt::format("k{}", i), i)));
      });
    }
  }
  EXPECT_EQ(must(home.config.read()).root().members().size(), std::size_t{kWriters});
}

TEST(ConfigLock, WhatKilledWritersLeftGoesAtTheNextStart) {
  constexpr std::uint32_t kEnded = 0x7FFF'FFF0;
  const auto temporary = [](std::string_view name, std::uint32_t pid) {
    return fmt::format(".{}.pelmora-tmp-{}-1766966400000000000-0", name, pid);
  };
  const std::string ours_now = temporary("config.toml", platform::current_process_id());
  TestCodexHome home;
  for (const std::string& name :
       {temporary("config.toml", kEnded), ".pelmora-snapshot/" + temporary("state.json", kEnded),
        ".pelmora-backups/" + temporary("config.toml.1.bak", kEnded), ours_now,
        std::string(".pelmora.lock.recovery")}) {
    home.write(name, "");
  }
  home.write("sessions/" + temporary("rollout.jsonl", kEnded), "");  // Not a folder we write.

  const auto left = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
      if (entry.is_regular_file())
        names.push_back(to_utf8(entry.path().lexically_relative(home.path())));
    }
    return names;
  };
  {
    // A waiter that holds the turn, or a lock that one may yet recover, keeps the turn's file.
    const auto turn = must(platform::FileLock::try_acquire(home / ".pelmora.lock.recovery"));
    ASSERT_TRUE(turn);
    home.config.remove_leftovers();
  }
  EXPECT_THAT(left(),
              testing::UnorderedElementsAre(".pelmora.lock.recovery", ours_now,
                                            "sessions/" + temporary("rollout.jsonl", kEnded)));
  plant_lock(home, std::nullopt, 1s);
  home.config.remove_leftovers();
  EXPECT_TRUE(home.has(".pelmora.lock.recovery"));

  std::filesystem::remove(home / kLockFolder);
  home.config.remove_leftovers();
  EXPECT_THAT(left(), testing::UnorderedElementsAre(
                          ours_now, "sessions/" + temporary("rollout.jsonl", kEnded)));
}

TEST(ConfigModelDefaults, AreNonBlankTopLevelTexts) {
  const auto defaults = parse_config_model_defaults("model = ' m '\nmodel_reasoning_effort = ' '");
  EXPECT_EQ(defaults.model, " m ");
  EXPECT_EQ(defaults.effort, std::nullopt);
  EXPECT_EQ(parse_config_model_defaults("model = 'm'\n[").model, std::nullopt);
}

}  // namespace
}  // namespace pelmora::codex
