/*
 * Drives a ModelCatalog against a test Codex home and checks what lands on disk: config.toml, the
 * generated catalog and its meta file. Applying writes all three, the status call compares them
 * with the catalog's current source, and clearing takes ours out again. Some tests ask the real
 * Codex for its menu, while others point PATH at nothing or at a fake executable to bring in the
 * built-in template. The last two need no home and feed plain values to the menu parser and the
 * window check. Steps inside a test build on files left by earlier steps, so their order matters.
 */
#include "features/codex/catalog/model_catalog.h"

#include <fmt/format.h>

#include "core/json/json.h"
#include "core/store/files.h"
#include "core/store/sqlite.h"
#include "features/codex/catalog/commands.h"
#include "features/codex/catalog/official_catalog.h"
#include "features/codex/config/testing/test_codex_home.h"
#include "support/expect.h"
#include "support/repository.h"

namespace pelmora::codex {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::Not;

// The CR LF line ends and the comments must survive an apply. The profile line must not, because
// the table it selects sets a model of its own over the one at the top level.
constexpr std::string_view kUserConfig =
    "# mine\r\nprofile = \"work\"\r\nmodel = \"gpt-5.5\"\r\n\r\n"
    "[mcp_servers.docs]\r\ncommand = \"docs\" # keep\r\n"
    "[profiles.work]\r\nmodel = \"gpt-5.2\"\r\n";

// Members are built in the order declared, so home comes first: the settings path and the
// locator's PATH derive from it, and the catalog is built from all three.
class ModelCatalogTest : public testing::Test {
 protected:
  /// Codex is found through the npm launcher on PATH, as a user's install is.
  platform::Environment with_codex() const {
    return home.environment().set("PATH", to_utf8(repository_root() / "node_modules/.bin"));
  }

  TestCodexHome home;
  SettingsStore settings{home / "settings.json"};
  CodexLocator locator{with_codex()};
  ModelCatalog catalog{home.config, locator, settings};
};

TEST_F(ModelCatalogTest, AppliesVerifiesAndClearsOurCatalog) {
  home.write("config.toml", kUserConfig);
  // The override has to be in the settings before the apply, which turns it into the
  // context_window of the entries it writes.
  must(store_context_window_override(
      settings, {.mode = WindowMode::PerModel, .per_model = {{"gpt-5.5", 200000}}}));
  const auto result =
      must(catalog.apply({{.relay_key = "relay",
                           .relay_label = "Relay",
                           .custom_models = {"gpt-5.5", " gpt-5.5 ", "other"},
                           .model_reasoning = {{"other", {{"low", "high"}, "high"}}}}},
                         std::vector<std::string>{"gpt-5.2"}));
  // Names are trimmed and repeats dropped: gpt-5.5, the same name with blanks around it and other
  // make two entries, not three.
  EXPECT_EQ(result.injected, 2u);
  EXPECT_EQ(result.path, to_utf8(home / kCatalogFile));
  EXPECT_TRUE(result.running_app_servers.empty());

  // Only our pointer comes in, and the profile that would hide it goes.
  EXPECT_EQ(home.read("config.toml"), "# mine\r\nmodel = \"gpt-5.5\"\r\nmodel_catalog_json = \"" +
                                          to_utf8(home / kCatalogFile) +
                                          "\"\r\n\r\n[mcp_servers.docs]\r\ncommand = \"docs\" # "
                                          "keep\r\n[profiles.work]\r\nmodel = \"gpt-5.2\"\r\n");
  const auto written = must(json::parse(home.read(std::string(kCatalogFile))));
  EXPECT_EQ(written["models"].elements().size(), result.total_models);
  // The override is keyed by the bare name gpt-5.5 yet reaches the relay's entry, whose slug is
  // the relay key, two dashes and the name. The official gpt-5.5 is hidden because the list given
  // to apply holds gpt-5.2 alone.
  for (const json::Value& entry : written["models"].elements()) {
    if (entry["slug"].as_string() == "relay--gpt-5.5")
      EXPECT_EQ(entry["context_window"].as_i64(), 200000);
    if (entry["slug"].as_string() == "gpt-5.5") EXPECT_EQ(entry["visibility"].as_string(), "hide");
  }
  const auto menu = must(catalog.model_menu());
  std::vector<std::string> slugs;
  for (const auto& option : menu) slugs.push_back(option.slug);
  EXPECT_THAT(slugs, Contains("relay--other"));
  EXPECT_THAT(slugs, Not(Contains("gpt-5.5")));  // Hidden by the list of chosen models.

  EXPECT_TRUE(catalog.refresh_status().managed);
  EXPECT_FALSE(catalog.refresh_status().refresh_needed);
  // The meta file records the source that the catalog was built from. A record of some other
  // source makes the catalog due, though the catalog file and the pointer are untouched.
  home.write(std::string(kCatalogMetaFile), R"({"path":"elsewhere","len":1,"modifiedNanos":2})");
  EXPECT_TRUE(catalog.refresh_status().refresh_needed);

  // A second apply that lists another official model reports it as added.
  const auto again = must(catalog.apply({}, std::vector<std::string>{"gpt-5.2", "gpt-5.5"}));
  // The first apply listed gpt-5.2 alone, so gpt-5.5 is the one difference between the two lists.
  // With no specs given, nothing is injected.
  EXPECT_THAT(again.added_models, ElementsAre("gpt-5.5"));
  EXPECT_EQ(again.injected, 0u);

  // The pointer has to go together with the files: left behind, it would name a file that is gone
  // and keep Codex from starting.
  must(catalog.clear());
  EXPECT_FALSE(home.has(std::string(kCatalogFile)));
  EXPECT_FALSE(home.has(std::string(kCatalogMetaFile)));
  EXPECT_THAT(home.read("config.toml"), Not(testing::HasSubstr("model_catalog_json")));
  EXPECT_FALSE(catalog.refresh_status().managed);
  EXPECT_TRUE(home.run_codex({"--version"}).succeeded());
}

TEST_F(ModelCatalogTest, PutsEverythingBackWhenCodexDoesNotListTheModels) {
  // Codex falls back to its defaults, and so to its own catalog, when it cannot use the file.
  const std::string config = "model_provider = \"gone\" # mine\n";
  // The provider named here is not defined in the file, which is what sends Codex to its defaults.
  home.write("config.toml", config);
  const std::vector<CatalogInjectionSpec> specs = {
      {.relay_key = "relay", .relay_label = "Relay", .custom_models = {"gpt-5.5"}}};
  // The 1 in the message is the single custom model, which Codex did not list after the apply.
  EXPECT_EQ(failure_of(catalog.apply(specs, {})),
            "模型目录未生效（1 个条目没有出现在当前工具的列表里）。已还原为应用前的模型目录。");
  EXPECT_EQ(home.read("config.toml"), config);
  EXPECT_FALSE(home.has(std::string(kCatalogFile)));
  EXPECT_FALSE(home.has(std::string(kCatalogMetaFile)));

  // An earlier catalog of ours stays as it was.
  const std::string pointer = "model_catalog_json = \"" + to_utf8(home / kCatalogFile) + "\"\n";
  home.write("config.toml", config + pointer);
  home.write(std::string(kCatalogFile), "{\"models\": []}");
  // This time there are old bytes to put back, so the rollback must restore both files rather than
  // delete them. The meta file did not exist before the attempt and must not exist after it.
  EXPECT_FALSE(catalog.apply(specs, {}).has_value());
  EXPECT_EQ(home.read("config.toml"), config + pointer);
  EXPECT_EQ(home.read(std::string(kCatalogFile)), "{\"models\": []}");
  EXPECT_FALSE(home.has(std::string(kCatalogMetaFile)));

  // So does a file that holds no pointer to it, and a profile that the apply took away.
  const std::string unpointed = config + "profile = \"work\"\n[profiles.work]\n";
  // The catalog file from the step above is still in the home, now with nothing pointing to it. A
  // rollback that judged by the pointer whether a file had been there would delete it.
  home.write("config.toml", unpointed);
  EXPECT_FALSE(catalog.apply(specs, {}).has_value());
  EXPECT_EQ(home.read("config.toml"), unpointed);
  EXPECT_EQ(home.read(std::string(kCatalogFile)), "{\"models\": []}");
}

TEST_F(ModelCatalogTest, WithoutCodexTheBuiltInTemplateServes) {
  // The fixture's own locator finds the real Codex, so this test needs a second locator and a
  // second catalog over the same home and settings.
  CodexLocator nowhere{home.environment().set("PATH", to_utf8(home / "empty"))};
  ModelCatalog offline{home.config, nowhere, settings};
  const auto result =
      must(offline.apply({{.relay_key = "k", .relay_label = "K", .custom_models = {"m"}}}, {}));
  EXPECT_EQ(result.injected, 1u);
  const auto meta =
      must(json::parse<CatalogSourceFingerprint>(home.read(std::string(kCatalogMetaFile))));
  // With no executable to describe, the source is a fixed name and the template's length. The
  // template's own name is recorded too, which tells apart two templates of equal length.
  EXPECT_EQ(meta.path, "builtin:codex-model-catalog");
  EXPECT_EQ(meta.len, 516'556u);
  EXPECT_EQ(meta.fallback_version, kBuiltinTemplateName);
  EXPECT_FALSE(offline.refresh_status().refresh_needed);
  // The meta file may be an array too, which may leave its fallback version off at the end.
  const std::string meta_file(kCatalogMetaFile);
  // The values are path, len and modifiedNanos in that order. With the version left off the record
  // still counts as current, but a version other than the template's makes it due even at the same
  // length.
  home.write(meta_file, R"(["builtin:codex-model-catalog",516556,0])");
  EXPECT_FALSE(offline.refresh_status().refresh_needed);
  home.write(meta_file, R"(["builtin:codex-model-catalog",516556,0,"codex-0.153.0-r1"])");
  EXPECT_TRUE(offline.refresh_status().refresh_needed);
  // Without Codex the windows call does not fail: it gives no models and the fallback minimum of
  // 272000. The menu call reports an error instead.
  EXPECT_TRUE(offline.model_windows({}).models.empty());
  EXPECT_EQ(offline.model_windows({}).min_window, 272000);
  EXPECT_EQ(failure_of(offline.model_menu()), kNoCodexForCatalog);
  // The built-in catalog is one that Codex reads.
  EXPECT_TRUE(home.run_codex({"--version"}).succeeded());
}

TEST_F(ModelCatalogTest, ACodexWhoseOwnCatalogCannotBeReadLeavesTheBuiltInOneCurrent) {
  // A native executable, as far as the launcher check can tell, without a catalog in it.
  const std::string elf = {'\x7f', 'E', 'L', 'F'};
  // Neither form of the opening marker occurs in these 4100 bytes, so the extraction fails at the
  // end of the file and the apply turns to the template.
  home.write("bin/codex", elf + std::string(4096, '\0'));
  CodexLocator unreadable{home.environment().set("PATH", to_utf8(home / "bin"))};
  ModelCatalog served{home.config, unreadable, settings};
  must(served.apply({{.relay_key = "k", .relay_label = "K", .custom_models = {"m"}}}, {}));
  EXPECT_EQ(
      must(json::parse<CatalogSourceFingerprint>(home.read(std::string(kCatalogMetaFile)))).path,
      "builtin:codex-model-catalog");
  // If the mere presence of a Codex made the built-in catalog out of date, it would be due again
  // right after every apply.
  EXPECT_FALSE(served.refresh_status().refresh_needed);

  // Once Codex comes with a catalog that can be read, the catalog is built from that one.
  home.write("bin/codex",
             elf + "{\n  \"models\": [{\"slug\": \"s\", \"visibility\": \"list\"}]\n}\n");
  // The LF marker now follows the four leading bytes, so the extraction succeeds and the source no
  // longer matches the built-in one in the meta file.
  EXPECT_TRUE(served.refresh_status().refresh_needed);
}

TEST_F(ModelCatalogTest, IsDueWhenConfigNamesOurCatalogWhereItIsNot) {
  CodexLocator nowhere{home.environment().set("PATH", to_utf8(home / "empty"))};
  ModelCatalog offline{home.config, nowhere, settings};
  must(offline.apply({}, std::vector<std::string>{"gpt-5.5"}));
  const std::string ours = to_utf8(home / kCatalogFile);
  // Each call replaces the whole of config.toml with one pointer line, so the path is all that
  // differs between the checks below.
  const auto names = [&](std::string_view pointer) {
    home.write("config.toml", fmt::format("model_catalog_json = \"{}\"\n", pointer));
    return offline.refresh_status();
  };
  EXPECT_FALSE(names(ours).refresh_needed);
  // The same file through a link to the home is still ours.
  std::filesystem::create_directory_symlink(home.path(), home / "link");
  // The text of this pointer differs from ours, so a plain comparison of strings would not
  // recognise it.
  EXPECT_FALSE(names(to_utf8(home / "link" / kCatalogFile)).refresh_needed);
  // A home that was moved leaves a pointer to a file that is gone, and Codex does not start.
  const auto moved = names("/home/earlier/.codex/.pelmora-model-catalog.json");
  // Managed and due are separate answers: the pointer still counts as ours, though the file it
  // names is not there.
  EXPECT_TRUE(moved.managed);
  EXPECT_TRUE(moved.refresh_needed);

  // Applying again replaces the stale pointer with the path in this home, which settles the
  // status.
  must(offline.apply({}, std::vector<std::string>{"gpt-5.5"}));
  EXPECT_THAT(home.read("config.toml"), testing::HasSubstr(ours));
  EXPECT_FALSE(offline.refresh_status().refresh_needed);
}

TEST_F(ModelCatalogTest, TellsAThreadsModelAndTheWindows) {
  // Codex keeps its own database in the home; the newest one is read.
  must(catalog.model_menu());
  // The table has just the columns that the lookup needs. Row t2 covers null columns, and a thread
  // without a row must give the same nulls rather than an error.
  must(must(sqlite::Database::open(home / "state_99.sqlite", sqlite::Open::Create))
           .execute_script(R"(
      create table threads (id, model, reasoning_effort);
      insert into threads values ('t1', 'gpt-5.5', 'high'), ('t2', null, null))"));
  const auto menu = must(catalog.thread_models("t1"));
  EXPECT_FALSE(menu.models.empty());
  EXPECT_EQ(json::to_text(menu.current), R"({"model":"gpt-5.5","effort":"high"})");
  EXPECT_EQ(json::to_text(must(catalog.thread_models("t2")).current),
            R"({"model":null,"effort":null})");
  EXPECT_EQ(json::to_text(must(catalog.thread_models("none")).current),
            R"({"model":null,"effort":null})");

  // Three names yield one model: the first matches once trimmed, the empty one is skipped and the
  // unknown one is dropped without an error.
  const auto windows = catalog.model_windows(std::vector<std::string>{" gpt-5.5 ", "", "unknown"});
  ASSERT_EQ(windows.models.size(), 1u);
  EXPECT_EQ(windows.models[0].slug, "gpt-5.5");
  // With one model left, the minimum is that model's own default window; with none it falls back
  // to 272000.
  EXPECT_EQ(windows.min_window, windows.models[0].default_window);
  EXPECT_TRUE(catalog.model_windows(std::vector<std::string>{"unknown"}).models.empty());
  EXPECT_EQ(catalog.model_windows(std::vector<std::string>{"unknown"}).min_window, 272000);
  // Names that are all blank ask for no name at all: every model of the catalog.
  const auto all = catalog.model_windows(std::nullopt);
  EXPECT_GT(all.models.size(), 1u);
  EXPECT_EQ(json::to_text(catalog.model_windows(std::vector<std::string>{" ", "\t"})),
            json::to_text(all));
}

TEST_F(ModelCatalogTest, RenewsTheMenuWhenTheCatalogThatCodexReadsChanges) {
  // A catalog of the user's own, in a file of their choice.
  json::Value catalog_file =
      must(codex_catalog_extract_from_file(must(locator.locate_catalog_executable())));
  home.write("config.toml", "model_catalog_json = \"" + to_utf8(home / "mine.json") + "\"\n");
  home.write("mine.json", json::to_text(catalog_file));
  // Asks the same ModelCatalog each time, so a menu kept too long from an earlier call would show
  // up as a stale list.
  const auto slugs = [&] {
    std::vector<std::string> found;
    for (const CodexModelOption& option : must(catalog.model_menu())) found.push_back(option.slug);
    return found;
  };
  EXPECT_THAT(slugs(), Contains("gpt-5.5"));

  // This refers into catalog_file, so the erase below edits the very document that is written out
  // next.
  json::Array& models = *catalog_file.find("models")->as_array();
  std::erase_if(models,
                [](const json::Value& entry) { return entry["slug"].as_string() == "gpt-5.5"; });
  // The text of config.toml stays the same and only the file it points to changes, so a kept menu
  // must depend on that file as well.
  home.write("mine.json", json::to_text(catalog_file));
  EXPECT_THAT(slugs(), Not(Contains("gpt-5.5")));
}

TEST_F(ModelCatalogTest, SetsDefaultsOnlyOnWhatTheUserSaw) {
  home.write("config.toml",
             "model = \"gpt-5.2\" # mine\nmodel_reasoning_effort = \"low\"\n[x]\ny = 1\n");
  // These are the values the user had in view. They match the file, so the refusals in the table
  // below come from the selection alone.
  const Defaults current{"gpt-5.2", "low"};
  const std::pair<Defaults, std::string> refused[] = {
      {{"unknown", std::nullopt}, "请选择当前模型菜单中的模型。"},
      {{std::nullopt, std::nullopt}, "请选择当前模型菜单中的模型。"},
      {{"gpt-5.5", "ultra-max"}, "该模型不支持所选思考强度，请重新选择。"},
  };
  for (const auto& [selection, message] : refused) {
    EXPECT_EQ(failure_of(catalog.set_defaults(selection, current, std::nullopt)), message);
  }
  // A changed file is told before a selection that the menu lacks.
  for (const Defaults& selection : {Defaults{"gpt-5.5", std::nullopt}, Defaults{"unknown", "x"}}) {
    // The file says gpt-5.2 while the caller claims to have seen gpt-5.5. The second selection
    // would be refused on its own account too, which shows that the check for changes comes first.
    EXPECT_EQ(failure_of(catalog.set_defaults(selection, {"gpt-5.5", "low"}, std::nullopt)),
              "本机配置已发生变化，请取消修改并刷新后重试。");
  }
  // Model and effort match here, so the third argument alone causes the refusal: it too has to
  // agree with the file.
  EXPECT_EQ(failure_of(catalog.set_defaults({"gpt-5.5", std::nullopt}, current, "custom")),
            "本机配置已发生变化，请取消修改并刷新后重试。");
  // False means that nothing had to change, so current still holds for the next call.
  EXPECT_FALSE(must(catalog.set_defaults(current, current, std::nullopt)));
  // An effort of nullopt removes the model_reasoning_effort line rather than leaving low in place.
  // The comment after the model stays.
  EXPECT_TRUE(must(catalog.set_defaults({"gpt-5.5", std::nullopt}, current, std::nullopt)));
  EXPECT_EQ(home.read("config.toml"), "model = \"gpt-5.5\" # mine\n[x]\ny = 1\n");
  // The previous call changed the file, so the values seen are now gpt-5.5 and no effort; passing
  // current again would be refused.
  EXPECT_TRUE(
      must(catalog.set_defaults({"gpt-5.5", "high"}, {"gpt-5.5", std::nullopt}, std::nullopt)));
  EXPECT_THAT(home.read("config.toml"), testing::HasSubstr("model_reasoning_effort = \"high\""));
}

TEST(ModelMenu, LeavesOutHiddenModelsAndReadsEitherNameOfAnEffort) {
  const auto models = must(json::parse(R"([
    {"model": "a", "hidden": true},
    {"model": "b", "isDefault": true, "supportedReasoningEfforts": [
      {"reasoningEffort": "low"}, {"effort": "high"}, {"reasoningEffort": null, "effort": "x"},
      "medium", {"reasoningEffort": "low"}]}])"));
  const auto menu = must(model_menu_from_list(*models.as_array()));
  ASSERT_EQ(menu.size(), 1u);
  EXPECT_EQ(menu[0].slug, "b");
  EXPECT_TRUE(menu[0].is_default);
  // A null reasoningEffort does not fall back to effort, so x is left out, and so is medium, which
  // is not an object. The second low stays, as repeats are not removed.
  EXPECT_THAT(menu[0].supported_reasoning_efforts, ElementsAre("low", "high", "low"));
  EXPECT_EQ(failure_of(model_menu_from_list(json::Array{})), "当前工具没有返回任何可选模型");
}

TEST(ContextWindowCheck, ChecksOnlyTheChosenMode) {
  // The one known model has a default window of 272000, which is also the minimum for a global
  // limit.
  const ModelWindowsResult windows{{{"a", "A", 272000, 1000000, true}}, 272000};
  // In the first case 100 is below 272000 and fails, while the per-model entry for x goes
  // unmentioned. In the fourth the global 1 is ignored and 300000 passes for a. A global limit of
  // 5000000 passes, and so does an unset one.
  const std::pair<WindowConfig, std::string> cases[] = {
      {{.mode = WindowMode::Global, .global = 100, .per_model = {{"x", 1}}},
       "上下文上限不能低于默认值"},
      {{.mode = WindowMode::Global, .global = 5000000}, ""},
      {{.mode = WindowMode::Global}, ""},
      {{.mode = WindowMode::PerModel, .global = 1, .per_model = {{"a", 300000}}}, ""},
      {{.mode = WindowMode::PerModel, .per_model = {{"a", 1000}}},
       "模型 a 的上下文上限不能低于默认值"},
      {{.mode = WindowMode::PerModel, .per_model = {{"x", 300000}}}, "模型 x 不在当前模型列表里"},
  };
  for (const auto& [config, message] : cases) {
    const auto checked = check_window_config(config, windows);
    // Success becomes an empty text, so passing and failing cases share one comparison; the config
    // is printed to tell which case failed.
    EXPECT_EQ(checked ? "" : checked.error().message, message) << json::to_text(config);
  }
}

}  // namespace
}  // namespace pelmora::codex
