/*
 * Checks the catalog builder on a three-model fixture and the built-in template by its stored
 * bytes and parsed entries. The builder cases run through one path: the fixture is built with
 * relay models, windows and a visible list, the result is parsed again, and each entry is reduced
 * to one line. Order, visibility, priority and window are thus compared together. Further cases
 * cover refused reasoning levels and the comparison of two catalogs for newly listed models.
 */
#include "features/codex/catalog/catalog_build.h"

#include "core/base/text.h"
#include "core/json/json.h"
#include "support/expect.h"

namespace pelmora::codex {
namespace {

using testing::ElementsAre;

// The three entries differ on purpose: "a" is hidden and has a small maximum window, "b" is listed
// with a large one, and "c" has no maximum, so no cap applies to it. None has a context_window, so
// a window in a result was set by the build.
json::Value official() {
  return must(json::parse(R"({"version": 3, "models": [
      {"slug": "a", "visibility": "hide", "priority": 5, "max_context_window": 272000, "upgrade": {}},
      {"slug": "b", "visibility": "list", "priority": 6, "max_context_window": 900000},
      {"slug": "c", "visibility": "list", "priority": 7}]})"));
}

// The text is parsed again, so the tests judge what a reader of the file would get. The defaults
// mean no windows and no visible list, which leaves the official visibility and priorities alone.
json::Value build(const std::vector<CatalogAddedModel>& added, const WindowOverrides& windows = {},
                  const std::vector<std::string>& visible = {}) {
  return must(
      json::parse(must(codex_catalog_build_from_official(official(), added, windows, visible))));
}

// One line per entry: slug, visibility, priority, window. A missing text shows as "?" and a
// missing number as -1, so "c list 7 -1" says that no window was written for "c".
std::vector<std::string> summary(const json::Value& catalog) {
  std::vector<std::string> lines;
  for (const json::Value& entry : catalog["models"].elements()) {
    lines.push_back(std::string(entry["slug"].as_string().value_or("?")) + " " +
                    std::string(entry["visibility"].as_string().value_or("?")) + " " +
                    std::to_string(entry["priority"].as_i64().value_or(-1)) + " " +
                    std::to_string(entry["context_window"].as_i64().value_or(-1)));
  }
  return lines;
}

TEST(CatalogBuild, AddsRelayModelsAfterTheOfficialOnes) {
  // " b " is trimmed and the blank name dropped; the custom "b" repeats a default and is passed
  // over. That leaves b, DeepSeek-V3 and x, in this order.
  const auto added =
      codex_catalog_collect_models("k1", "Relay", true, {" b ", "", "DeepSeek-V3"}, {"b", "x"});
  ASSERT_EQ(added.size(), 3u);
  auto models = added;
  models.insert(models.begin(), {"a", "Same", "--never", {}});  // Would be "a----never": new.
  models.push_back({"k2", "Other", "b", CatalogReasoning{{"high", "low", "high"}, "low"}});
  models.push_back({"k1", "Again", "b", {}});  // Known already: passed over, its number used up.
  // Added models count up from priority 10000 in the order given, behind the official 5, 6 and 7.
  // The official three take indexes 0 to 2, so the lookups by index below start at 3 with
  // "a----never".
  const json::Value catalog = build(models);
  EXPECT_THAT(summary(catalog),
              ElementsAre("a hide 5 -1", "b list 6 -1", "c list 7 -1", "a----never list 10000 -1",
                          "k1--b list 10001 -1", "k1--DeepSeek-V3 list 10002 -1",
                          "k1--x list 10003 -1", "k2--b list 10004 -1"));
  const json::Value& relay_b = catalog["models"].elements()[4];
  EXPECT_EQ(relay_b["display_name"].as_string(), "Relay · b");
  EXPECT_EQ(relay_b["max_context_window"].as_i64(), 900000);             // From the official "b".
  EXPECT_EQ(catalog["models"].elements()[6]["upgrade"], json::Value());  // From the template "b".
  EXPECT_EQ(catalog["models"].elements()[5]["shell_type"].as_string(), "shell_command");
  EXPECT_EQ(json::to_text(catalog["models"].elements()[7]["supported_reasoning_levels"]),
            R"([{"description":"high","effort":"high"},{"description":"low","effort":"low"}])");

  // One unknown level, here "ultra", fails the whole build, although the default "low" is among
  // the levels.
  EXPECT_EQ(failure_of(codex_catalog_build_from_official(
                official(), {{"k", "R", "m", CatalogReasoning{{"low", "ultra"}, "low"}}}, {}, {})),
            "模型思考深度配置无效，请检查可选档位与默认值");
}

TEST(CatalogBuild, ListsTheChosenModelsAndSetsWindows) {
  // The place in the visible list becomes the priority: b 0, a 1, gpt-6.1-sol 2, new 3. The wish
  // for 400000 is cut to the maximum of "a", 272000, but fits into the 900000 of "b"; the relay
  // copies follow the same caps. "c" is not chosen, so it is hidden, keeps priority 7 and gets no
  // window.
  const json::Value catalog =
      build({{"k", "R", "a", {}}, {"k", "R", "b", {}}}, {{"a", 400000}, {"b", 400000}, {"c", 1}},
            {" b ", "a", "gpt-6.1-sol", "new", "new"});
  // A slug listed twice and missing from the catalog is added once.
  EXPECT_THAT(summary(catalog), ElementsAre("a list 1 272000", "b list 0 400000", "c hide 7 -1",
                                            "k--a list 10000 272000", "k--b list 10001 400000",
                                            "gpt-6.1-sol list 2 -1", "new list 3 -1"));
  const json::Value& synthesised = catalog["models"].elements()[5];
  EXPECT_EQ(synthesised["max_context_window"].as_i64(), 1050000);
  EXPECT_EQ(synthesised["supported_reasoning_levels"].elements().size(), 5u);
  EXPECT_EQ(catalog["models"].elements()[6]["display_name"].as_string(), "new");

  // Without a list of its own, a base model takes its window too.
  EXPECT_THAT(summary(build({}, {{"c", 1000}})),
              ElementsAre("a hide 5 -1", "b list 6 -1", "c list 7 1000"));
}

TEST(CatalogBuild, TheBuiltInTemplateCarriesInstructionsForEveryEntry) {
  // Stored as the tool writes its catalog files: CR LF line ends, the last line ended too.
  EXPECT_EQ(kBuiltinCatalogTemplate.size(), 516'556u);
  // Once the CR LF pairs are gone, a line feed that remains would have stood without its CR.
  EXPECT_EQ(replace_all(kBuiltinCatalogTemplate, "\r\n", "").find('\n'), std::string::npos);
  EXPECT_TRUE(kBuiltinCatalogTemplate.ends_with("}\r\n"));
  const json::Value catalog = must(codex_catalog_load_builtin_template());
  ASSERT_FALSE(catalog["models"].elements().empty());
  for (const json::Value& entry : catalog["models"].elements()) {
    EXPECT_TRUE(entry["base_instructions"].as_string().has_value()) << entry["slug"];
  }
}

TEST(CatalogBuild, FindsTheListedModelsThatANewCatalogAdds) {
  const std::string before =
      R"({"models": [{"slug": "a", "visibility": "list"}, {"slug": "b", "visibility": "hide"}]})";
  const std::string after =
      R"({"models": [{"slug": "b", "visibility": "list"}, {"slug": "a", "visibility": "list"},
      {"slug": "k--m", "visibility": "list"}]})";
  // "a" was listed before, and "k--m" is one that we add, so neither is reported. "b" was in the
  // old catalog too, but hidden, and counts as new now that it is listed.
  EXPECT_THAT(codex_catalog_added_model_slugs(before, after), ElementsAre("b"));
  EXPECT_TRUE(codex_catalog_added_model_slugs(std::nullopt, after).empty());
  // An unknown visibility makes the old catalog unreadable as a whole. The answer is then empty,
  // although "b" is listed only in the new one.
  EXPECT_TRUE(
      codex_catalog_added_model_slugs(R"({"models": [{"slug": "a", "visibility": "odd"}]})", after)
          .empty());
  EXPECT_TRUE(is_added_slug("k--m"));
  for (const char* slug : {"--m", "k--", "km"}) EXPECT_FALSE(is_added_slug(slug)) << slug;
}

}  // namespace
}  // namespace pelmora::codex
