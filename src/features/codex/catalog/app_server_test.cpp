/*
 * Runs the model list query against the pinned Codex and against shell scripts that play its part.
 * The real program has to list added models past its first page and to answer in a home that does
 * not exist yet; the scripts produce noise, errors, early exits and silence. A query first sends
 * "initialize" and a list request with id 2, one line each, so the scripts answer id 2 and further
 * pages count up from there.
 */
#include "features/codex/catalog/app_server.h"

#include <filesystem>
#include <future>

#include "core/json/json.h"
#include "features/codex/catalog/catalog_build.h"
#include "features/codex/catalog/official_catalog.h"
#include "features/codex/config/testing/test_codex_home.h"
#include "support/expect.h"
#include "support/repository.h"

namespace pelmora::codex {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/// A stand-in app-server: a shell script that answers as told.
Path fake_server(const TempDir& dir, std::string_view body) {
  const Path file = dir.write("server", "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

TEST(AppServerQuery, TheRealAppServerListsAnInjectedRelayModel) {
  TestCodexHome home;
  const auto official = must(OfficialCatalogCache().extract(pinned_codex()));
  const std::string catalog = must(
      codex_catalog_build_from_official(official, {{"relay", "Relay", "gpt-5.5", {}}}, {}, {}));
  const Path file = home.write(".pelmora-model-catalog.json", catalog);
  // Codex finds the added catalog because the config of this home names the file; the query is
  // told nothing of it.
  home.write("config.toml", "model_catalog_json = \"" + to_utf8(file) + "\"\n");

  const auto env = home.environment().set("PATH", "/usr/bin:/bin");
  const auto models = must(codex_catalog_query_app_server(pinned_codex(), home.path(), env));
  EXPECT_THAT(codex_catalog_entry_models(models), testing::Contains("relay--gpt-5.5"));
  EXPECT_TRUE(
      codex_catalog_verify_with_app_server(pinned_codex(), home.path(), env, {"relay--gpt-5.5"})
          .has_value());
  EXPECT_EQ(failure_of(codex_catalog_verify_with_app_server(pinned_codex(), home.path(), env,
                                                            {"relay--gpt-5.5", "x--y", "z"})),
            "模型目录未生效（2 个条目没有出现在当前工具的列表里）");
}

TEST(AppServerQuery, ACatalogOfManyRelayModelsIsListedToItsLastPage) {
  // Codex lists 200 models a page.
  TestCodexHome home;
  const auto official = must(OfficialCatalogCache().extract(pinned_codex()));
  std::vector<CatalogAddedModel> added;
  std::vector<std::string> slugs;
  // 250 models do not fit on one page of 200, so at least 50 of these slugs are found only if the
  // cursor is followed.
  for (int i = 0; i < 250; ++i) {
    added.push_back({"relay", "Relay", "model-" + std::to_string(i), {}});
    slugs.push_back("relay--model-" + std::to_string(i));
  }
  const std::string catalog = must(codex_catalog_build_from_official(official, added, {}, {}));
  const Path file = home.write(".pelmora-model-catalog.json", catalog);
  home.write("config.toml", "model_catalog_json = \"" + to_utf8(file) + "\"\n");

  const auto env = home.environment().set("PATH", "/usr/bin:/bin");
  EXPECT_TRUE(codex_catalog_verify_with_app_server(pinned_codex(), home.path(), env, slugs));

  // The next page is asked for by the cursor; one seen before ends the list.
  TempDir dir;
  // Page three names c1 again, which ends the list at s, t, u while the server still sleeps. The
  // request with id 3 is compared as text, so a change in its members or their order makes the
  // script exit and the query fail.
  const Path server = fake_server(dir, R"(read a; read b
      echo '{"id":2,"result":{"data":[{"slug":"s"}],"nextCursor":"c1"}}'; read c
      [ "$c" = '{"id":3,"jsonrpc":"2.0","method":"model/list","params":{"cursor":"c1","includeHidden":true,"limit":200}}' ] || exit 1
      echo '{"id":3,"result":{"data":[{"slug":"t"}],"nextCursor":"c2"}}'; read d
      echo '{"id":4,"result":{"data":[{"slug":"u"}],"nextCursor":"c1"}}'; sleep 300)");
  const auto models = must(codex_catalog_query_app_server(server, dir.path(), env));
  EXPECT_THAT(codex_catalog_entry_models(models), testing::ElementsAre("s", "t", "u"));
}

TEST(AppServerQuery, TheRealAppServerListsModelsWhereCodexHasNotRunYet) {
  TempDir user;
  // Not created here: the query has to make the folder before it starts Codex.
  const Path home = user / ".codex";
  const auto env =
      platform::Environment().set("HOME", to_utf8(user.path())).set("PATH", "/usr/bin:/bin");
  const auto models = must(codex_catalog_query_app_server(pinned_codex(), home, env));
  EXPECT_FALSE(codex_catalog_entry_models(models).empty());
  EXPECT_TRUE(fs::is_directory(home));
}

TEST(AppServerQuery, ReadsPastNoiseAndReportsWhatGoesWrong) {
  TempDir dir;
  const platform::Environment env = platform::Environment().set("PATH", "/usr/bin:/bin");
  // In the first case a line that is not JSON, the id "2" as text and the id 2.5 are passed over.
  // Its second model is left out, since a `model` that is no text does not fall back to the
  // `slug`. The last script prints 300 lines without an id, past the limit of 200 lines read.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"(read a; read b; echo 'log line'; echo '{"id":"2","result":{}}'; echo '{"id":2.5}'; )"
       R"(echo '{"id":2,"result":{"data":[{"slug":"s"},{"model":1,"slug":"t"}]}}')",
       "ok"},
      {R"(read a; echo '{"id":2,"error":{"code":1},"result":{"data":[]}}')",
       "当前工具拒绝读取模型列表：{\"code\":1}"},
      {R"(echo '{"id":2,"result":{"data":{}}}')", "模型列表响应结构异常"},
      {"exit 0", "模型校验进程提前退出"},
      {"yes '{}' | head -n 300", "未能读到模型列表响应"},
  };
  for (const auto& [script, expected] : cases) {
    const auto models = codex_catalog_query_app_server(fake_server(dir, script), dir.path(), env);
    if (expected == "ok") {
      EXPECT_THAT(codex_catalog_entry_models(must(models)), testing::ElementsAre("s"));
    } else {
      EXPECT_EQ(failure_of(models), expected) << script;
    }
  }
}

TEST(AppServerQuery, TwoQueriesAtOnceBothGetTheList) {
  TempDir dir;
  // Like Codex in a home it has not set up yet: a second server beside a running one ends at once.
  const std::string lock = "'" + to_utf8(dir / "running") + "'";
  // mkdir fails when the folder is there, so an overlapping server exits without an answer. The
  // folder is removed before the answer is printed, because the query kills the server once it has
  // read the list, and an rmdir after that might not run.
  const Path server = fake_server(dir, "mkdir " + lock + " || exit 0; sleep 1; rmdir " + lock +
                                           R"(; echo '{"id":2,"result":{"data":[{"slug":"s"}]}}')");
  const auto env = platform::Environment().set("PATH", "/usr/bin:/bin");
  auto query = [&] { return codex_catalog_query_app_server(server, dir.path(), env); };
  auto first = std::async(std::launch::async, query);
  auto second = std::async(std::launch::async, query);
  EXPECT_THAT(codex_catalog_entry_models(must(first.get())), testing::ElementsAre("s"));
  EXPECT_THAT(codex_catalog_entry_models(must(second.get())), testing::ElementsAre("s"));
}

TEST(AppServerQuery, EndsAServerThatNeverAnswers) {
  TempDir dir;
  const auto started = std::chrono::steady_clock::now();
  // The script neither reads nor answers and waits on a sleep of 300 seconds. The query gives up
  // after 500 ms; the bound of 10 s leaves room for a slow machine yet fails if the sleep is
  // waited out.
  const auto models = codex_catalog_query_app_server(
      fake_server(dir, "sleep 300 & echo $! > '" + to_utf8(dir / "pid") + "'; wait"), dir.path(),
      platform::Environment().set("PATH", "/usr/bin:/bin"), 500ms);
  EXPECT_EQ(failure_of(models), "模型列表校验超时，请检查本机工具是否可以正常运行");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace pelmora::codex
