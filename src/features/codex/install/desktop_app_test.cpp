/*
 * Pins the parts of the desktop app code that need no store: reading the detection output, quoting
 * for PowerShell, choosing the install address and checking thread ids. The last test calls the
 * functions that ask the system, and expects a system without an app store. Texts go in as
 * literals and results are compared whole, so no PowerShell has to run for the earlier tests.
 */
#include "features/codex/install/desktop_app.h"

#include "core/json/json.h"
#include "support/expect.h"

namespace pelmora::codex {
namespace {

TEST(CodexDesktopApp, ReadsTheDetectionQuery) {
  // Each case compares the whole JSON text, so key names, their order and the explicit nulls are
  // pinned as well. An empty "version:" stays an empty string while a missing one is null, and
  // without a "store:" line the store reads as false.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"store:no\r\nmissing\r\n",
       R"({"supported":true,"installed":false,"path":null,"displayName":null,"storeAvailable":false,"version":null,"build":null})"},
      {"store:yes\nversion:26.1.0.0\ninstalled:ChatGPT\n",
       R"({"supported":true,"installed":true,"path":null,"displayName":"ChatGPT","storeAvailable":true,"version":"26.1.0.0","build":null})"},
      {"  installed: Codex.app.app \nversion:\n",
       R"({"supported":true,"installed":true,"path":null,"displayName":"ChatGPT","storeAvailable":false,"version":"","build":null})"},
      {"installed:Other\ninstalled:Codex\n",
       R"({"supported":true,"installed":true,"path":null,"displayName":null,"storeAvailable":false,"version":null,"build":null})"},
  };
  for (const auto& [output, inventory] : cases) {
    EXPECT_EQ(json::to_text(read_codex_app_detection(output)), inventory) << output;
  }
}

TEST(CodexDesktopApp, QuotesEveryQuoteThatEndsAPowerShellLiteral) {
  EXPECT_EQ(powershell_single_quoted("C:\\Users\\O'Brien"), "C:\\Users\\O''Brien");
  EXPECT_EQ(powershell_single_quoted("a\u2018b\u201Bc\u201Cd"),
            "a\u2018\u2018b\u201B\u201Bc\u201Cd");
  const std::string script =
      app_server_process_script(to_path("C:\\Users\\O\u2019s\\OpenAI\\Codex\\bin"));
  EXPECT_THAT(script, testing::HasSubstr(
                          "-like 'C:\\Users\\O\u2019\u2019s\\OpenAI\\Codex\\bin\\*\\codex.exe'"));
}

TEST(CodexDesktopApp, InstallsFromTheStoreUnlessItIsKnownToBeMissing) {
  const CodexAppSources sources{"store:page", "https://installer.test/app"};
  using Via = std::optional<InstallVia>;
  // A store known to be missing overrules an explicit wish for it, and an unanswered check
  // (nullopt) still leads to the store. The line end after "yes" or "no" must not matter.
  const std::tuple<Via, std::optional<std::string>, std::string_view> cases[] = {
      {std::nullopt, "yes\r\n", "store:page"},
      {InstallVia::Store, "no\r\n", "https://installer.test/app"},
      {std::nullopt, std::nullopt, "store:page"},
      {InstallVia::WebInstaller, "yes", "https://installer.test/app"},
  };
  for (const auto& [via, check, address] : cases) {
    EXPECT_EQ(codex_app_install_address(via, check, sources), address);
  }
}

TEST(CodexDesktopApp, RefusesThreadIdsBeforeStartingAnything) {
  EXPECT_TRUE(is_codex_thread_id(std::string(128, 'a')));
  EXPECT_TRUE(is_codex_thread_id("019a-b_C"));
  // One letter over the limit of 128, the empty id, and three ids with a character outside the
  // allowed set.
  for (const std::string& id : {std::string(129, 'a'), std::string(), std::string("a.b"),
                                std::string("a b"), std::string("a&calc")}) {
    EXPECT_FALSE(is_codex_thread_id(id)) << id;
    EXPECT_EQ(failure_of(open_codex_thread_in_app({}, id)), "invalid Codex thread id");
  }
}

TEST(CodexDesktopApp, WithoutAnAppStoreThereIsNoApp) {
  const CodexAppInventory app = detect_codex_desktop_app();
  EXPECT_FALSE(app.supported);
  EXPECT_FALSE(app.installed);
  // None, not false: the system could not be asked, which differs from an answer that the store is
  // missing.
  EXPECT_EQ(app.store_available, std::nullopt);
  EXPECT_FALSE(is_codex_store_app_running());
  const CodexAppUpdateCheck update = codex_app_update_store_managed();
  EXPECT_TRUE(update.platform_managed_by_store);
  EXPECT_FALSE(update.update_available);
  const CodexLocator locator(platform::Environment().set("LOCALAPPDATA", "/nowhere"));
  EXPECT_THAT(failure_of(list_codex_app_server_processes(locator)),
              testing::StartsWith("检测模型菜单进程失败: "));
}

}  // namespace
}  // namespace pelmora::codex
