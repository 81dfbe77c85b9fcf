/*
 * Recognizes VS Code installations, and packs, installs and checks the bridge extension through VS
 * Code's own command-line script. vscode_read_application_name turns a path into the installation
 * that the other calls need; build_vscode_cli_command and run_vscode_cli then carry every command.
 * Name, version, publisher and engine come from the embedded package.json, so the package and the
 * check of the listing cannot disagree about them. An installation counts as done when the listing
 * shows the built-in version.
 */
#include "features/codex/editors/vscode.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "core/base/scope_exit.h"
#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "core/platform/files.h"
#include "core/store/files.h"
#include "features/codex/editors/extension_files.h"
#include "features/codex/editors/zip_writer.h"

namespace pelmora::codex {
namespace {

constexpr std::string_view kMissing = "vscode_missing";
constexpr std::chrono::seconds kStatusTimeout{15};
// An installation is followed by a status query, so install_vscode_bridge may wait 60 s and then
// another 15 s for the script.
constexpr std::chrono::seconds kInstallTimeout{60};

// Held for a whole installation and shared by the threads of this process; other processes do not
// see it.
std::mutex install_lock;

// Follows links, and takes a path that cannot be examined as no file instead of throwing.
bool is_file(const Path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

struct BridgeManifest {
  std::string name;
  std::string version;
  std::string publisher;
  std::string engine;
};

/// The built-in package.json is part of the program, so a manifest without its four fields is a
/// build defect and ends the program.
BridgeManifest read_manifest() {
  // package.json has to stay the first embedded file.
  const auto parsed = json::parse(extension_files()[0].content);
  const json::Value empty;
  // Text that does not parse becomes an empty value, whose missing fields then end the program in
  // `text`.
  const json::Value& package = parsed ? *parsed : empty;
  auto text = [](const json::Value& value) {
    const auto found = value.as_string();
    if (!found || found->empty()) {
      std::fputs("内置扩展清单必须有效\n", stderr);
      std::abort();
    }
    return std::string(*found);
  };
  return BridgeManifest{text(package["name"]), text(package["version"]), text(package["publisher"]),
                        text(package["engines"]["vscode"])};
}

/// SemVer 2.0: three numbers without leading zeros, then optional pre-release and build parts.
bool is_semantic_version(std::string_view text) {
  // The build part is cut off first because it may hold dashes: in "1.0.0+a-b" the dash starts no
  // pre-release. In "1.2.3-a-b" the first dash counts, which gives "1.2.3" and "a-b".
  const auto build = text.find('+');
  const std::string_view head = text.substr(0, build);
  const auto dash = head.find('-');
  const std::string_view core = head.substr(0, dash);
  auto identifiers_ok = [](std::string_view part, bool numeric_rule) {
    if (part.empty()) return false;
    for (std::string_view piece : split(part, ".")) {
      if (piece.empty()) return false;
      bool digits = true;
      for (const char c : piece) {
        if (!is_ascii_alphanumeric(c) && c != '-') return false;
        digits = digits && is_ascii_digit(c);
      }
      // Leading zeros are barred from numeric pre-release pieces: "1.0.0-01" fails, while
      // "1.0.0-0a" and "1.0.0+01" pass.
      if (numeric_rule && digits && piece.size() > 1 && piece[0] == '0') return false;
    }
    return true;
  };
  const auto numbers = split(core, ".");
  if (numbers.size() != 3) return false;
  for (std::string_view number : numbers) {
    if (number.empty() || !std::ranges::all_of(number, is_ascii_digit)) return false;
    if (number.size() > 1 && number[0] == '0') return false;
  }
  // Tests for the separator, not for text behind it, so "1.2.3-" is refused for its empty part.
  if (dash != std::string_view::npos && !identifiers_ok(head.substr(dash + 1), true)) return false;
  if (build != std::string_view::npos && !identifiers_ok(text.substr(build + 1), false)) {
    return false;
  }
  return true;
}

std::string crlf(std::string_view text) {
  // Going through LF first keeps an existing CRLF from becoming CR CR LF: "a\r\nb\n" turns into
  // "a\r\nb\r\n".
  return replace_all(replace_all(text, "\r\n", "\n"), "\n", "\r\n");
}

constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="utf-8"?>)";

// Covers the file extensions that build_bridge_package puts into the archive. A packed file with a
// new extension needs its own entry here.
std::string content_types() {
  return std::string(kXmlDeclaration) +
         R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="json" ContentType="application/json"/>)"
         R"(<Default Extension="cjs" ContentType="application/javascript"/>)"
         R"(<Default Extension="md" ContentType="text/markdown"/>)"
         R"(<Default Extension="vsixmanifest" ContentType="text/xml"/>)"
         R"(</Types>)";
}

// The fields are inserted as they stand, so package.json must keep them free of characters that
// XML reserves. The asset paths have to equal the entry names in the archive.
std::string vsix_manifest(const BridgeManifest& m) {
  return std::string(kXmlDeclaration) + "\n" +
         R"(<PackageManifest Version="2.0.0" xmlns="http://schemas.microsoft.com/developer/vsx-schema/2011" xmlns:d="http://schemas.microsoft.com/developer/vsx-schema-design/2011">)" +
         "\n<Metadata>" + R"(<Identity Language="en-US" Id=")" + m.name + R"(" Version=")" +
         m.version + R"(" Publisher=")" + m.publisher + R"("/>)" +
         "<DisplayName>Pelmora Codex CLI</DisplayName>"
         R"(<Description xml:space="preserve">Local Codex CLI launcher for Pelmora</Description>)"
         "<Tags>codex</Tags><Categories>Other</Categories><Properties>"
         R"(<Property Id="Microsoft.VisualStudio.Code.Engine" Value=")" +
         m.engine + R"("/></Properties></Metadata>)" + "\n" +
         R"(<Installation><InstallationTarget Id="Microsoft.VisualStudio.Code"/></Installation>)"
         "<Dependencies/><Assets>"
         R"(<Asset Type="Microsoft.VisualStudio.Code.Manifest" Path="extension/package.json" Addressable="true"/>)"
         R"(<Asset Type="Microsoft.VisualStudio.Services.Content.Details" Path="extension/README.md" Addressable="true"/>)"
         "</Assets></PackageManifest>";
}

}  // namespace

// Returns the installation, not a name. Whatever is wrong with the path, the caller gets the one
// code "vscode_missing".
Result<VsCodeInstallation> vscode_read_application_name(const Path& executable) {
  if (!executable.has_parent_path() || names_no_file(executable)) {
    return fail(std::string(kMissing));
  }
  const Path app_root = executable.parent_path() / "resources/app";
  const auto product_text = read_file(app_root / "product.json", 1 << 20);
  if (!product_text) return fail(std::string(kMissing));
  const auto product = json::parse(*product_text);
  if (!product) return fail(std::string(kMissing));
  // A missing or non-text applicationName yields an empty optional, which differs from "code" and
  // is refused as well.
  if (!executable.is_absolute() || !is_file(executable) || !is_file(app_root / "out/cli.js") ||
      (*product)["applicationName"].as_string() != std::optional<std::string_view>("code")) {
    return fail(std::string(kMissing));
  }
  return VsCodeInstallation{executable, executable, app_root};
}

std::vector<TerminalApp> list_vscode_editors(std::span<const Path> candidates) {
  std::vector<TerminalApp> out;
  for (const Path& candidate : candidates) {
    if (vscode_read_application_name(candidate)) {
      out.push_back({utf8_lossy(to_utf8(candidate)), std::string(kVsCodeEntryName), "vscode"});
    }
  }
  // unique merges neighbours only, so equal paths must be sorted together first. The result is
  // therefore ordered by path, not by candidate.
  std::ranges::sort(out, {}, &TerminalApp::id);
  const auto [first, last] = std::ranges::unique(out, {}, &TerminalApp::id);
  out.erase(first, last);
  return out;
}

platform::Command build_vscode_cli_command(const VsCodeInstallation& installation,
                                           platform::Environment environment) {
  // ELECTRON_RUN_AS_NODE makes the VS Code binary run the script as plain Node instead of opening
  // the editor. The other two may be inherited from a surrounding Node or VS Code session and
  // would change how the script behaves. The environment is a copy, so the caller's stays as it
  // is.
  environment.set("ELECTRON_RUN_AS_NODE", "1").unset("NODE_OPTIONS").unset("VSCODE_IPC_HOOK_CLI");
  return {installation.runtime,
          {to_utf8(installation.app_root / "out/cli.js")},
          std::move(environment)};
}

Result<std::string> run_vscode_cli(const platform::Command& command, std::chrono::seconds timeout) {
  auto child = platform::Child::start(command, {.output = true, .errors = true});
  if (!child) return fail("vscode_cli_spawn: " + child.error().message);
  auto finished = child->finish(platform::Deadline::after(timeout));
  if (!finished) {
    // Ends the processes that the script has started too; they could otherwise go on working after
    // the failure is reported.
    child->kill_tree();
    if (finished.error().code == std::make_error_code(platform::kTimedOut)) {
      return fail("vscode_cli_timeout");
    }
    return fail(finished.error().message);
  }
  // Error output follows all normal output, whatever the order of writing, and is part of a
  // successful result too. Readers of the text must skip lines they do not know.
  std::string text = finished->output + finished->errors;
  // Checked before the exit status, so a failed command with broken text reports the encoding.
  if (!is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  if (!finished->succeeded()) return fail("vscode_cli_failed: " + text);
  return text;
}

std::string builtin_bridge_version() {
  return read_manifest().version;
}

std::optional<std::string> installed_bridge_version(std::string_view listing) {
  const BridgeManifest manifest = read_manifest();
  const std::string id = manifest.publisher + "." + manifest.name;
  for (std::string_view line : split(listing, "\n")) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    const auto at = line.find('@');
    // Compares everything before the '@', so an extension whose id merely begins like the bridge's
    // is passed over.
    if (at == std::string_view::npos || line.substr(0, at) != id) continue;
    const std::string_view version = line.substr(at + 1);
    // A matching line with a malformed version does not end the search; a later line may still
    // count.
    if (is_semantic_version(version)) return std::string(version);
  }
  return std::nullopt;
}

Result<VscodeBridgeStatus> query_vscode_bridge_status(const VsCodeInstallation& installation,
                                                      const platform::Environment& environment) {
  platform::Command command = build_vscode_cli_command(installation, environment);
  // Appended, because cli.js has to remain the first argument.
  command.arguments.insert(command.arguments.end(), {"--list-extensions", "--show-versions"});
  const std::string listing = TRY(run_vscode_cli(command, kStatusTimeout));
  VscodeBridgeStatus status{installed_bridge_version(listing), builtin_bridge_version()};
  // A missing bridge is an empty optional and equals no version. An older and a newer bridge are
  // both not ready.
  status.ready = status.installed_version == status.bundled_version;
  return status;
}

Result<BridgePackage> build_bridge_package() {
  const BridgeManifest manifest = read_manifest();
  const auto files = extension_files();
  std::vector<ZipEntry> entries{{"[Content_Types].xml", content_types()},
                                {"extension.vsixmanifest", vsix_manifest(manifest)}};
  for (std::string_view name : {"package.json", "extension.cjs", "bridge.cjs", "README.md"}) {
    // A name added to this list has to be among the embedded files, as the entry found is used
    // directly.
    const auto file = std::ranges::find(files, name, &ExtensionFile::name);
    entries.push_back({"extension/" + std::string(name), crlf(file->content)});
  }
  return BridgePackage{"pelmora-codex-cli-" + manifest.version + ".vsix", stored_zip(entries)};
}

Result<VscodeBridgeStatus> install_vscode_bridge(const VsCodeInstallation& installation,
                                                 const platform::Environment& environment) {
  // A second installation fails at once instead of queueing behind a running one that may take
  // over a minute.
  std::unique_lock lock(install_lock, std::try_to_lock);
  if (!lock.owns_lock()) return fail("vscode_install_busy");

  std::error_code error;
  const Path folder =
      std::filesystem::temp_directory_path(error) / ("pelmora-vsix-" + crypto::random_uuid());
  // On failure the temporary path is empty and `folder` would be relative, so this has to precede
  // creating it.
  if (error) return fail(error);
  TRY(platform::create_folders(folder, platform::Access::OwnerOnly));
  // Runs on every return from here on, failures included, and before the lock is released. The
  // error code keeps a failed removal from throwing during cleanup.
  ScopeExit remove([&] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });

  const BridgePackage package = TRY(build_bridge_package());
  const Path package_path = folder / package.file_name;
  TRY(write_file_atomic(package_path, package.bytes));

  platform::Command command = build_vscode_cli_command(installation, environment);
  // With --force the script replaces an installed copy without asking.
  command.arguments.insert(command.arguments.end(),
                           {"--install-extension", to_utf8(package_path), "--force"});
  TRY(run_vscode_cli(command, kInstallTimeout));

  // An exit status of success is not taken as proof; the bridge must also appear in the listing
  // with the built-in version.
  VscodeBridgeStatus status = TRY(query_vscode_bridge_status(installation, environment));
  if (!status.ready) return fail("vscode_install_unverified");
  return status;
}

}  // namespace pelmora::codex
