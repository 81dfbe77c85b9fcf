#include "features/codex/install/executables.h"

#include <filesystem>

#include "core/store/files.h"
#include "support/expect.h"
#include "support/repository.h"
#include "support/temp_dir.h"

namespace pelmora::codex {
namespace {

namespace fs = std::filesystem;

Path write_script(const TempDir& dir, std::string_view name, std::string_view body) {
  const Path file = dir.write(name, "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(file, fs::perms::owner_all);
  return file;
}

/// An npm package of the CLI with its launcher and a native executable for this system.
void write_codex_package(const TempDir& dir, std::string_view root,
                         std::string_view bin = R"({"codex": "bin/codex.js"})") {
  const std::string package = std::string(root) + "/node_modules/@openai/codex";
  dir.write(package + "/package.json",
            R"({"name": "@openai/codex", "bin": )" + std::string(bin) + "}");
  dir.write(package + "/bin/codex.js",
            "const p = path.join(\n  vendorRoot,\n  targetTriple,\n  'bin',\n  name);\n");
  const std::string platform_package = std::string(root) + "/node_modules/@openai/codex-linux-x64";
  dir.write(platform_package + "/package.json", "{}");
  dir.write(platform_package + "/vendor/x86_64-unknown-linux-musl/bin/codex",
            "\x7f"
            "ELF....");
}

TEST(CodexLocator, SearchesPathFoldersInOrderAndNamesInOrder) {
  TempDir dir;
  dir.write("first/codex", "x");
  dir.write("first/codex.exe/inside", "a folder is no hit");
  dir.write("second/codex.cmd", "x");
  dir.write("second/codex", "x");
  const auto env = platform::Environment()
                       .set("HOME", to_utf8(dir / "home"))
                       .set("PATH", to_utf8(dir / "second") + ":" + to_utf8(dir / "first"));
  EXPECT_EQ(CodexLocator(env).locate_cli(), dir / "second/codex.cmd");

  // Without a hit on PATH, the places where installers put it, in their order.
  dir.write("home/.nvm/versions/node/v22/bin/codex", "x");
  dir.write("home/.codex/packages/standalone/current/bin/codex", "x");
  const auto fallback =
      platform::Environment().set("HOME", to_utf8(dir / "home")).set("PATH", to_utf8(dir / "none"));
  EXPECT_EQ(CodexLocator(fallback).locate_cli(), dir / "home/.nvm/versions/node/v22/bin/codex");
  dir.write("home/.volta/bin/codex.exe", "x");
  EXPECT_EQ(CodexLocator(fallback).locate_cli(), dir / "home/.volta/bin/codex.exe");
}

TEST(CodexLocator, CandidatesFollowTheHostChoice) {
  TempDir dir;
  dir.write("cli/codex", "x");
  dir.write("local/OpenAI/Codex/bin/codex", "old");
  dir.write("local/OpenAI/Codex/bin/2.0/codex", "new");
  const auto same_time = fs::last_write_time(dir / "local/OpenAI/Codex/bin/codex");
  fs::last_write_time(dir / "local/OpenAI/Codex/bin/2.0/codex", same_time);
  CodexLocator locator(platform::Environment()
                           .set("PATH", to_utf8(dir / "cli"))
                           .set("LOCALAPPDATA", to_utf8(dir / "local")));

  const Path app = dir / "local/OpenAI/Codex/bin/2.0/codex";  // Equal times: the later one.
  EXPECT_THAT(locator.candidates(), testing::ElementsAre(app, dir / "cli/codex"));
  locator.set_host("cli");
  EXPECT_THAT(locator.candidates(), testing::ElementsAre(dir / "cli/codex", app));
  locator.set_host("CLI");
  EXPECT_EQ(locator.candidates().front(), app);

  CodexLocator nothing(platform::Environment()
                           .set("LOCALAPPDATA", to_utf8(dir / "none"))
                           .set("PATH", to_utf8(dir / "none")));
  EXPECT_EQ(failure_of(nothing.locate_catalog_executable()), kNoCodexForCatalog);
}

TEST(CodexLauncher, ResolvesThePinnedNpmInstallToItsNativeExecutable) {
  const Path launcher = repository_root() / "node_modules/.bin/codex";
  EXPECT_EQ(must(codex_cli_resolve_npm_install(launcher)), fs::canonical(pinned_codex()));
  EXPECT_EQ(must(codex_cli_resolve_npm_install(pinned_codex())), fs::canonical(pinned_codex()));
}

TEST(CodexLauncher, ReadsShimsAndRefusesWhatItCannotFollow) {
  TempDir dir;
  write_codex_package(dir, "global");
  const Path executable = fs::canonical(
      dir /
      "global/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex");

  // npm's .cmd shim names the target through both "%dp0%\" and "%dp0%": one target.
  dir.write("global/codex.cmd",
            "@ECHO off\r\nSET dp0=%~dp0\r\n\"%_prog%\" "
            "\"%dp0%\\node_modules\\@openai\\codex\\bin\\codex.js\" %*\r\n");
  EXPECT_EQ(must(codex_cli_resolve_npm_install(dir / "global/codex.cmd")), executable);
  dir.write("global/codex.sh",
            "exec node  \"$basedir/node$exe\" \"$basedir/node_modules/@openai/codex/bin/codex.js\" "
            "\"$@\"\n");
  EXPECT_EQ(must(codex_cli_resolve_npm_install(dir / "global/codex.sh")), executable);

  write_codex_package(dir, "other");
  const std::pair<std::string_view, std::string> refused[] = {
      {"two.cmd",
       "\"%dp0%\\node_modules\\@openai\\codex\\bin\\codex.js\" "
       "\"%dp0%\\other\\node_modules\\@openai\\codex\\bin\\codex.js\""},
      {"none.cmd", "echo nothing"},
      {"big.cmd", std::string(65537, 'x')},
  };
  for (const auto& [name, text] : refused) {
    dir.write("global/" + std::string(name), text);
    EXPECT_EQ(failure_of(codex_cli_resolve_npm_install(dir / "global" / name)),
              kLauncherUnsupported)
        << name;
  }
  EXPECT_EQ(failure_of(codex_cli_resolve_npm_install(dir / "missing")), kLauncherUnreadable);

  // A manifest whose "bin" is a plain string is not the CLI's package.
  write_codex_package(dir, "plain", R"("bin/codex.js")");
  dir.write("plain/codex.cmd", "\"%dp0%\\node_modules\\@openai\\codex\\bin\\codex.js\"");
  EXPECT_EQ(failure_of(codex_cli_resolve_npm_install(dir / "plain/codex.cmd")),
            kLauncherUnsupported);

  // The launcher is there, the native executable is not.
  fs::remove(executable);
  EXPECT_EQ(failure_of(codex_cli_resolve_npm_install(dir / "global/codex.cmd")),
            kInstallIncomplete);
}

TEST(CodexVersion, TakesTheFirstWordThatLooksLikeAVersion) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"codex-cli 0.125.0\n", "0.125.0"},      {"0.46.0-alpha.5", "0.46.0-alpha.5"},
      {"codex (build 7f3a+dirty) 1.0", "1.0"}, {"v1.2.3", std::nullopt},
      {"tool 1.2.3+build 4.5", std::nullopt},  {"tool\u00a01.2", "1.2"},
      {"no version here", std::nullopt},
  };
  for (const auto& [output, version] : cases)
    EXPECT_EQ(version_in_output(output), version) << output;
}

TEST(CodexVersion, ProbesOncePerExecutableStateAndCachesNoFailure) {
  TempDir dir;
  const Path count = dir / "runs";
  const Path tool =
      write_script(dir, "tool", "echo x >> '" + to_utf8(count) + "'; echo 'codex-cli 1.2.3'");
  const CodexLocator locator(platform::Environment().set("PATH", "/usr/bin:/bin"));
  EXPECT_EQ(locator.probe_version(tool), "1.2.3");
  EXPECT_EQ(locator.probe_version(tool), "1.2.3");
  EXPECT_EQ(must(read_file(count)), "x\n");

  const Path failing =
      write_script(dir, "failing", "echo x >> '" + to_utf8(count) + "'; echo 1.0; exit 1");
  EXPECT_EQ(locator.probe_version(failing), std::nullopt);
  EXPECT_EQ(locator.probe_version(failing), std::nullopt);
  EXPECT_EQ(must(read_file(count)), "x\nx\nx\n");

  EXPECT_EQ(locator.probe_version(pinned_codex()), "0.154.0");
}

}  // namespace
}  // namespace pelmora::codex
