#include "features/codex/editors/vscode.h"

#include <future>

#include "core/base/text.h"
#include "core/platform/process.h"
#include "features/codex/editors/testing/fake_vscode.h"
#include "support/expect.h"

namespace pelmora::codex {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(VsCodeInstallation, AcceptsOnlyTheStableBuildWithItsScript) {
  const FakeVsCode stable({});
  const VsCodeInstallation installation = must(vscode_read_application_name(stable.executable()));
  EXPECT_EQ(installation.runtime, stable.executable());
  EXPECT_EQ(installation.app_root, stable.executable().parent_path() / "resources/app");

  TempDir insiders;
  insiders.write("resources/app/product.json", R"({"applicationName":"code-insiders"})");
  insiders.write("resources/app/out/cli.js", "");
  const Path insiders_exe = insiders.write("code", "");
  TempDir scriptless;
  scriptless.write("resources/app/product.json", R"({"applicationName":"code"})");
  const Path scriptless_exe = scriptless.write("code", "");

  // A name that holds a NUL is not the installation before it.
  const Path cut = to_path(to_utf8(stable.executable()) + std::string(1, '\0') + "x");
  for (const Path& refused :
       {insiders_exe, scriptless_exe, Path("code"), insiders / "absent", cut}) {
    EXPECT_EQ(failure_of(vscode_read_application_name(refused)), "vscode_missing") << refused;
  }
  const std::vector<Path> candidates{insiders_exe, stable.executable(), stable.executable()};
  const auto editors = list_vscode_editors(candidates);
  ASSERT_EQ(editors.size(), 1u);
  EXPECT_EQ(editors[0].id, to_utf8(stable.executable()));
  EXPECT_EQ(editors[0].name, "VS Code（内置终端）");
  EXPECT_EQ(editors[0].kind, "vscode");
}

TEST(VsCodeBridgeStatus, ReadsTheFirstListingLineOfOurIdWithASemanticVersion) {
  struct Case {
    std::string listing;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"MORAPEL-LOCAL.codex-cli-bridge@0.1.0\n", std::nullopt},
      {"ms-python.python@2024.1.0\nmorapel-local.codex-cli-bridge@0.1.0\r\n", "0.1.0"},
      {"morapel-local.codex-cli-bridge@latest\nmorapel-local.codex-cli-bridge@0.0.9\n", "0.0.9"},
      {"  morapel-local.codex-cli-bridge@0.1.0-beta.1+build.5  \n", "0.1.0-beta.1+build.5"},
      {"morapel-local.codex-cli-bridge@01.0.0\n", std::nullopt},
      {"morapel-local.codex-cli-bridge-extra@0.1.0\n", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(installed_bridge_version(c.listing), c.version) << c.listing;
  EXPECT_EQ(builtin_bridge_version(), "0.1.0");
}

TEST(VsCodeBridgePackage, IsAStoredZipOfTheSixEntriesInOrder) {
  const BridgePackage package = must(build_bridge_package());
  EXPECT_EQ(package.file_name, "pelmora-codex-cli-0.1.0.vsix");
  TempDir folder;
  const Path file = folder.write(package.file_name, package.bytes);

  const auto listing =
      must(platform::run({"unzip", {"-Z", "-l", to_utf8(file)}, platform::Environment::current()}));
  ASSERT_TRUE(listing.succeeded()) << listing.errors;
  std::vector<std::string> names;
  for (std::string_view line : split(listing.output, "\n")) {
    if (!line.starts_with("-")) continue;
    EXPECT_THAT(std::string(line), HasSubstr(" stor 80-Jan-01 00:00 ")) << line;
    names.emplace_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_THAT(
      names, ElementsAre("[Content_Types].xml", "extension.vsixmanifest", "extension/package.json",
                         "extension/extension.cjs", "extension/bridge.cjs", "extension/README.md"));

  const auto test =
      must(platform::run({"unzip", {"-t", to_utf8(file)}, platform::Environment::current()}));
  EXPECT_TRUE(test.succeeded()) << test.output;
  const auto manifest = must(platform::run({"unzip",
                                            {"-p", to_utf8(file), "extension.vsixmanifest"},
                                            platform::Environment::current()}));
  EXPECT_THAT(manifest.output,
              HasSubstr(R"(<Identity Language="en-US" Id="codex-cli-bridge" Version="0.1.0" )"
                        R"(Publisher="morapel-local"/>)"));
  EXPECT_THAT(manifest.output, HasSubstr(R"(Value="^1.85.0")"));
  // VS Code reads the manifest as JSON; its layout is ours and stays as the package has it.
  const auto package_json = must(platform::run({"unzip",
                                                {"-p", to_utf8(file), "extension/package.json"},
                                                platform::Environment::current()}));
  for (std::string_view line :
       {"{\r\n  \"name\": \"codex-cli-bridge\",\r\n",
        "  \"engines\": { \"vscode\": \"^1.85.0\" },\r\n", "  \"extensionKind\": [\"ui\"],\r\n",
        "    \"virtualWorkspaces\": { \"supported\": false }\r\n",
        "  \"license\": \"UNLICENSED\"\r\n}\r\n"}) {
    EXPECT_THAT(package_json.output, HasSubstr(std::string(line)));
  }
  const auto script = must(platform::run(
      {"unzip", {"-p", to_utf8(file), "extension/bridge.cjs"}, platform::Environment::current()}));
  EXPECT_TRUE(script.output.starts_with("\"use strict\";\r\n"));
  EXPECT_EQ(script.output.find("\r\r"), std::string::npos);
}

TEST(VsCodeBridgeInstall, InstallsThePackageAndThenReadsReady) {
  const FakeVsCode vscode({});
  const auto installation = must(vscode_read_application_name(vscode.executable()));
  const VscodeBridgeStatus before =
      must(query_vscode_bridge_status(installation, vscode.environment()));
  EXPECT_EQ(before.installed_version, std::nullopt);
  EXPECT_FALSE(before.ready);

  const VscodeBridgeStatus after = must(install_vscode_bridge(installation, vscode.environment()));
  EXPECT_EQ(after.installed_version, "0.1.0");
  EXPECT_EQ(after.bundled_version, "0.1.0");
  EXPECT_TRUE(after.ready);
}

TEST(VsCodeBridgeInstall, ASecondInstallationAtOnceIsBusy) {
  const FakeVsCode vscode({.install_delay_ms = 2000});
  const auto installation = must(vscode_read_application_name(vscode.executable()));
  auto first = std::async(std::launch::async, [&] {
    return install_vscode_bridge(installation, vscode.environment());
  });
  // Once the first has reached VS Code's command, it holds the installation until that ends.
  while (!vscode.installing() &&
         first.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
  }
  EXPECT_EQ(failure_of(install_vscode_bridge(installation, vscode.environment())),
            "vscode_install_busy");
  EXPECT_TRUE(first.get().has_value());
}

TEST(VsCodeCli, ReportsTimeoutFailureAndSpawnErrors) {
  const FakeVsCode vscode({.install_delay_ms = 5000});
  const auto installation = must(vscode_read_application_name(vscode.executable()));
  platform::Command slow = build_vscode_cli_command(installation, vscode.environment());
  slow.arguments.insert(slow.arguments.end(), {"--install-extension", "/nothing.vsix"});
  EXPECT_EQ(failure_of(run_vscode_cli(slow, std::chrono::seconds(1))), "vscode_cli_timeout");

  platform::Command unknown = build_vscode_cli_command(installation, vscode.environment());
  unknown.arguments.push_back("--unknown");
  EXPECT_EQ(failure_of(run_vscode_cli(unknown, std::chrono::seconds(10))), "vscode_cli_failed: ");

  platform::Command absent = unknown;
  absent.program = vscode.home() / "absent";
  EXPECT_THAT(failure_of(run_vscode_cli(absent, std::chrono::seconds(1))),
              ::testing::StartsWith("vscode_cli_spawn: "));
}

TEST(VsCodeCli, RunsAsNodeWithoutTheHooksOfARunningWindow) {
  const FakeVsCode vscode({});
  const auto installation = must(vscode_read_application_name(vscode.executable()));
  platform::Environment inherited = vscode.environment();
  inherited.set("NODE_OPTIONS", "--require /x").set("VSCODE_IPC_HOOK_CLI", "/tmp/sock");
  const platform::Command command = build_vscode_cli_command(installation, inherited);
  EXPECT_EQ(command.environment.get("ELECTRON_RUN_AS_NODE"), "1");
  EXPECT_EQ(command.environment.get("NODE_OPTIONS"), std::nullopt);
  EXPECT_EQ(command.environment.get("VSCODE_IPC_HOOK_CLI"), std::nullopt);
  EXPECT_THAT(command.arguments, ElementsAre(to_utf8(installation.app_root / "out/cli.js")));
}

}  // namespace
}  // namespace pelmora::codex
