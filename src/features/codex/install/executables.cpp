/*
 * Finds the Codex executables on this machine and learns what they are. The locator searches
 * folders for a CLI and for the desktop app's copy, and orders the two by the kind of host. For
 * the catalog, the first of them is followed from an npm shim or JavaScript launcher to the native
 * executable behind it, with a fixed message for each way this can fail. Versions come from
 * running "--version" and are remembered under a stamp of the file, guarded by a mutex.
 */
#include "features/codex/install/executables.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <span>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/json/json.h"
#include "core/platform/files.h"
#include "core/platform/folders.h"
#include "core/platform/process.h"
#include "core/platform/system_info.h"
#include "core/store/files.h"

namespace pelmora::codex {
namespace {

namespace fs = std::filesystem;

// The order decides within one folder: where both codex.cmd and codex.exe exist, codex.cmd is
// taken.
constexpr std::array kExecutableNames = {"codex.cmd", "codex.exe", "codex.bat", "codex"};
constexpr std::size_t kMaxLauncherText = 65536;
/// "--version" answers at once; one that hangs must not hold a command for ever.
constexpr std::chrono::seconds kVersionTimeout{20};

/// The first four bytes, or fewer when the file is shorter or cannot be read.
std::string read_file_head(const Path& file) {
  auto opened = platform::File::open(file);
  if (!opened) return {};
  std::string head(4, '\0');
  std::size_t filled = 0;
  // A read may give fewer bytes than asked for, so it is repeated until four are there or the file
  // ends or fails. The resize below then cuts off the unfilled zeros.
  while (filled < head.size()) {
    const auto got = opened->read(std::span(head).subspan(filled));
    if (!got || *got == 0) break;
    filled += *got;
  }
  head.resize(filled);
  return head;
}

bool is_file(const Path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::optional<Path> canonical_path(const Path& path) {
  std::error_code error;
  Path result = fs::canonical(path, error);
  if (error) return std::nullopt;
  return result;
}

std::optional<Path> executable_in(const Path& folder) {
  for (const char* name : kExecutableNames) {
    Path candidate = folder / name;
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

/// The entries of a folder in the order that the system lists them; none when it cannot be read.
std::vector<Path> entries_of(const Path& folder) {
  std::vector<Path> entries;
  std::error_code error;
  // A folder that cannot be opened leaves the iterator at the end. An error further on stops the
  // walk but keeps the entries found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  return entries;
}

/// At most 64 KiB of UTF-8: what a launcher script or a JavaScript launcher holds.
Result<std::string> read_launcher_text(const Path& file) {
  auto text = read_file(file, kMaxLauncherText);
  if (!text) {
    if (text.error().code == std::errc::file_too_large)
      return fail(std::string(kLauncherUnsupported));
    return fail(std::string(kLauncherUnreadable));
  }
  if (!is_valid_utf8(*text)) return fail(std::string(kLauncherUnsupported));
  return std::move(*text);
}

/// Whether `file` is "bin/codex.js" of the package "@openai/codex".
bool is_codex_js_launcher(const Path& file) {
  // Judges the path by its last two names, so callers pass a canonical path; a link named "codex"
  // would not match.
  if (file.filename() != "codex.js" || file.parent_path().filename() != "bin") return false;
  const auto manifest = read_file(file.parent_path().parent_path() / "package.json");
  if (!manifest) return false;
  const auto package = json::parse(*manifest);
  if (!package || (*package)["name"].as_string() != "@openai/codex") return false;
  const auto target = (*package)["bin"]["codex"].as_string();
  return (*package)["bin"].as_object() != nullptr &&
         (target == "bin/codex.js" || target == "./bin/codex.js");
}

/// The JavaScript launchers that an npm shim names, each once.
std::vector<Path> shim_targets(std::string_view shim, const Path& folder) {
  constexpr std::array kAnchors = {"%~dp0/",    "%~dp0",       "%dp0%/",        "%dp0%",
                                   "$basedir/", "${basedir}/", "$PSScriptRoot/"};
  // npm's shims for Windows write backslashes; with slashes alone, one set of anchors and one
  // suffix test serve all of them.
  const std::string text = replace_all(shim, "\\", "/");
  std::vector<Path> targets;
  for (const std::string_view anchor : kAnchors) {
    const auto pieces = split(text, anchor);
    // Piece 0 is the text before the first anchor and names no target. For
    // "%~dp0\node_modules\@openai\codex\bin\codex.js" the piece after the anchor, cut at the
    // closing quote, is node_modules/@openai/codex/bin/codex.js.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
      std::string_view piece = pieces[i];
      piece = piece.substr(0, piece.find_first_of("\n\r\"'"));
      piece = trim_start(piece, "/");
      // A remaining "`", "$" or "%" means that the path still holds a variable or an escape, which
      // is not expanded here.
      if (piece.size() < 13 || !piece.ends_with("/bin/codex.js") ||
          piece.find_first_of("`$%") != std::string_view::npos) {
        continue;
      }
      Path target = folder / to_path(piece);
      // Anchors overlap: "%~dp0/" and "%~dp0" both match the same spot and, once leading slashes
      // are trimmed, give the same path. Without this check one launcher would count twice and
      // resolve_launcher would refuse the shim.
      if (std::ranges::find(targets, target) == targets.end()) targets.push_back(std::move(target));
    }
  }
  return targets;
}

/// The nearest "node_modules/@openai/<name>" above the package root that has a manifest.
std::optional<Path> find_platform_package(const Path& package_root, std::string_view name) {
  for (Path folder = package_root;; folder = folder.parent_path()) {
    // Skips looking for node_modules inside node_modules. From /a/node_modules/@openai/codex the
    // walk tries that folder and @openai, passes over node_modules, and then finds a sibling
    // package from /a.
    if (folder.filename() != "node_modules") {
      Path candidate = folder / "node_modules" / "@openai" / to_path(name);
      if (is_file(candidate / "package.json")) return candidate;
    }
    // Tested after the candidate, so the topmost folder is tried as well. The parent of a root is
    // the root itself, and a relative path ends up empty.
    if (folder == folder.parent_path() || folder.empty()) return std::nullopt;
  }
}

struct NativeTarget {
  std::string_view package;
  std::string_view triple;
};

/// The platform packages of this system, x64 before arm64 whatever the processor.
std::array<NativeTarget, 2> native_targets() {
  if (platform::package_system() == "win32") {
    return {{{"codex-win32-x64", "x86_64-pc-windows-msvc"},
             {"codex-win32-arm64", "aarch64-pc-windows-msvc"}}};
  }
  return {{{"codex-linux-x64", "x86_64-unknown-linux-musl"},
           {"codex-linux-arm64", "aarch64-unknown-linux-musl"}}};
}

Result<Path> executable_of_package(const Path& js_launcher) {
  const Path package_root = js_launcher.parent_path().parent_path();
  const std::string launcher = TRY(read_launcher_text(js_launcher));

  const auto [x64, arm64] = native_targets();
  Path platform_root = package_root;
  std::string_view triple = x64.triple;
  std::error_code error;
  // The order is x64 package, x64 vendor folder in the launcher's own package, arm64 package,
  // arm64 vendor folder. The empty branch matters: it keeps the defaults and stops the arm64
  // search. When nothing is found the defaults stay too, and the check of the executable below
  // reports an incomplete install.
  if (const auto found = find_platform_package(package_root, x64.package)) {
    platform_root = *found;
  } else if (fs::exists(package_root / "vendor" / x64.triple, error)) {
  } else if (const auto found_arm = find_platform_package(package_root, arm64.package)) {
    platform_root = *found_arm;
    triple = arm64.triple;
  } else if (fs::is_directory(package_root / "vendor" / arm64.triple, error)) {
    triple = arm64.triple;
  }

  std::string normalised;
  // White space goes and single quotes become double, so that formatting does not matter:
  // path.join(vendorRoot, targetTriple, 'bin', matches the first pattern below. The walk goes by
  // whole characters because white space may take more than one byte.
  for (std::size_t at = 0; at < launcher.size();) {
    const Utf8Character character = decode_utf8(std::string_view(launcher).substr(at));
    if (!is_white_space(character.code)) normalised.append(launcher, at, character.size);
    at += character.size;
  }
  normalised = replace_all(normalised, "'", "\"");
  std::string_view folder;
  // The launcher's own code tells which folder layout the package uses. A text with none of these
  // calls is refused rather than guessed at.
  if (normalised.contains(R"(path.join(vendorRoot,targetTriple,"bin",)")) {
    folder = "bin";
  } else if (normalised.contains(R"(path.join(archRoot,"codex",)") ||
             normalised.contains(R"(path.join(targetDir,"codex",)")) {
    folder = "codex";
  } else {
    return fail(std::string(kLauncherUnsupported));
  }

  // With the x64 Linux package and the "bin" layout this is
  // vendor/x86_64-unknown-linux-musl/bin/codex below the platform package.
  const Path executable = platform_root / "vendor" / to_path(triple) / to_path(folder) /
                          to_path(platform::executable_name("codex"));
  if (!is_native_executable(executable)) return fail(std::string(kInstallIncomplete));
  return or_fail(canonical_path(executable), kInstallIncomplete);
}

Result<Path> resolve_launcher(const Path& launcher) {
  // Links are followed first: a link to bin/codex.js must be seen as that file, and a shim's
  // targets are relative to the folder where the shim really lies.
  const Path selected = TRY(or_fail(canonical_path(launcher), kLauncherUnreadable));
  // Comes before any reading as text, since a native executable would fail the size or UTF-8 check
  // and be reported as unsupported.
  if (is_native_executable(selected)) return selected;
  if (is_codex_js_launcher(selected)) return executable_of_package(selected);

  const std::string shim = TRY(read_launcher_text(selected));
  if (!selected.has_parent_path()) return fail(std::string(kLauncherUnreadable));
  const auto targets = shim_targets(shim, selected.parent_path());
  // No target means an unknown kind of launcher, and several leave open which one would run; both
  // are refused.
  if (targets.size() != 1) return fail(std::string(kLauncherUnsupported));
  const Path target = TRY(or_fail(canonical_path(targets.front()), kInstallIncomplete));
  if (!is_codex_js_launcher(target)) return fail(std::string(kLauncherUnsupported));
  return executable_of_package(target);
}

}  // namespace

FileStamp stamp_of(const Path& file) {
  FileStamp stamp;
  // A link and its target share one key. A path that cannot be resolved stands for itself, and the
  // size and time then keep their defaults.
  stamp.key = to_utf8(canonical_path(file).value_or(file));
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (!error) stamp.size = size;
  const auto time = fs::last_write_time(file, error);
  if (!error) {
    // Counting in floating point avoids an overflow of the clock's integer type. Times up to the
    // epoch keep the default, and the upper bound is tested before the cast because converting a
    // value out of range is undefined.
    const auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::duration<long double, std::nano>>(since_epoch)
            .count();
    if (nanoseconds > 0) {
      constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
      stamp.modified = nanoseconds >= static_cast<long double>(kMax)
                           ? kMax
                           : static_cast<std::uint64_t>(nanoseconds);
    }
  }
  return stamp;
}

bool is_native_executable(const Path& file) {
  const auto head = read_file_head(file);
  // Also turns away a file that holds nothing but "MZ", as four bytes are needed for each kind.
  if (head.size() < 4) return false;
  if (head.starts_with("MZ")) return true;
  // The second literal is split because a hex escape runs on over hex digits: "\x7fE" would take
  // the E into the escape.
  constexpr std::array<std::string_view, 7> kMagic = {
      "\x7f"
      "ELF",
      "\xce\xfa\xed\xfe",
      "\xcf\xfa\xed\xfe",
      "\xfe\xed\xfa\xce",
      "\xfe\xed\xfa\xcf",
      "\xca\xfe\xba\xbe",
      "\xbe\xba\xfe\xca"};
  return std::ranges::find(kMagic, std::string_view(head).substr(0, 4)) != kMagic.end();
}

Result<Path> codex_cli_resolve_npm_install(const Path& launcher) {
  auto resolved = resolve_launcher(launcher);
  // The failure is logged and still returned unchanged, so the caller has to handle it.
  if (!resolved) {
    std::fprintf(stderr, "Codex 模型目录入口解析失败: entry=%s error=%s\n",
                 to_utf8(launcher).c_str(), resolved.error().message.c_str());
  }
  return resolved;
}

CodexLocator::CodexLocator(platform::Environment environment)
    : environment_(std::move(environment)) {}

std::optional<Path> CodexLocator::locate_cli() const {
  // The search path wins over all the fixed folders below, and a folder earlier in it wins over a
  // later one, whichever file name matches.
  for (const Path& folder : environment_.search_path()) {
    if (auto hit = executable_in(folder)) return hit;
  }

  std::vector<Path> folders = {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"};
  const auto home = platform::home_folder(environment_);
  if (home) {
    for (const char* folder : {".local/bin", ".npm-global/bin", "bin", ".volta/bin"}) {
      folders.push_back(*home / folder);
    }
    // Versions of Node are tried in the order the system lists them, not by number, so with
    // several installs the first listed one that has Codex is taken.
    for (const Path& version : entries_of(*home / ".nvm/versions/node")) {
      folders.push_back(version / "bin");
    }
  }
  if (const auto roaming = environment_.get_path("APPDATA")) folders.push_back(*roaming / "npm");
  if (const auto local = environment_.get_path("LOCALAPPDATA")) {
    folders.push_back(*local / "Programs/OpenAI/Codex/bin");
  }
  if (home) folders.push_back(*home / ".codex/packages/standalone/current/bin");

  for (const Path& folder : folders) {
    if (auto hit = executable_in(folder)) return hit;
  }
  return std::nullopt;
}

std::optional<Path> CodexLocator::desktop_app_data_dir() const {
  // The variable goes before the system's own folder. The result is just a path; nothing here
  // checks that it exists.
  auto local = environment_.get_path("LOCALAPPDATA");
  if (!local) {
    const auto folders = platform::locate_folders(environment_, "");
    if (!folders) return std::nullopt;
    local = folders->user_local_data;
  }
  return *local / "OpenAI" / "Codex" / "bin";
}

std::vector<Path> CodexLocator::candidates() const {
  std::optional<Path> app;
  if (const auto folder = desktop_app_data_dir()) {
    const std::string name = platform::executable_name("codex");
    // The app's executable may lie in the folder itself or one level below it, in a subfolder of
    // whatever name.
    std::vector<Path> files = {*folder / name};
    for (const Path& entry : entries_of(*folder)) files.push_back(entry / name);
    std::optional<fs::file_time_type> newest;
    for (const Path& file : files) {
      std::error_code error;
      if (!fs::is_regular_file(file, error)) continue;
      const auto time = fs::last_write_time(file, error);
      if (error) continue;
      // The newest file wins, and on equal times the later one in the list, so a subfolder's copy
      // beats the folder's own.
      if (!newest || time >= *newest) {
        newest = time;
        app = file;
      }
    }
  }
  const std::optional<Path> cli = locate_cli();

  std::vector<Path> order;
  // A CLI host gets the CLI first, other hosts the app. The same path found both ways is listed
  // once; paths are compared as written, without following links.
  for (const auto& candidate : host_is_cli_ ? std::array{cli, app} : std::array{app, cli}) {
    if (candidate && (order.empty() || order.front() != *candidate)) order.push_back(*candidate);
  }
  return order;
}

Result<Path> CodexLocator::locate_catalog_executable() const {
  const auto found = candidates();
  if (found.empty()) return fail(std::string(kNoCodexForCatalog));
  // Just the first candidate is tried: when it cannot be resolved, the error is returned and the
  // second one is not used in its place.
  return codex_cli_resolve_npm_install(found.front());
}

std::optional<std::string> version_in_output(std::string_view output) {
  // Must outlive `words`, which are views into it.
  const std::string text = utf8_lossy(output);
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (std::size_t at = 0; at <= text.size();) {
    const bool end = at == text.size();
    const Utf8Character character =
        end ? Utf8Character{0, 1, true} : decode_utf8(std::string_view(text).substr(at));
    if (end || is_white_space(character.code)) {
      if (at > start) words.push_back(std::string_view(text).substr(start, at - start));
      start = at + character.size;
    }
    at += character.size;
  }
  for (const std::string_view word : words) {
    // "codex-cli 0.154.0" gives "0.154.0": the first word starts with a letter and is passed over,
    // as "v1.2" would be.
    if (!is_ascii_digit(word.front()) || !word.contains('.')) continue;
    const bool plain = std::ranges::all_of(
        word, [](char c) { return is_ascii_alphanumeric(c) || c == '-' || c == '.'; });
    // The first word that looks like a version decides. "1.2.3+a" gives none, even if a plain
    // version follows it.
    if (word.size() > 40 || !plain) return std::nullopt;
    return std::string(word);
  }
  return std::nullopt;
}

std::optional<std::string> CodexLocator::probe_version(const Path& executable) const {
  // Taken before the run: if the file is replaced meanwhile, the answer is kept under the old
  // stamp, and the new file's stamp leads to a fresh run.
  const FileStamp stamp = stamp_of(executable);
  {
    // Held for the lookup alone, so that a slow "--version" does not block other callers. Two
    // callers may then run the same file at once.
    const std::scoped_lock lock(versions_mutex_);
    for (const auto& entry : versions_) {
      if (entry.stamp == stamp) return entry.version;
    }
  }
  const auto ran = platform::run({executable, {"--version"}, environment_},
                                 {.deadline = platform::Deadline::after(kVersionTimeout)});
  // Failures are not remembered, so the next call runs the tool again.
  if (!ran || !ran->succeeded()) return std::nullopt;
  auto version = version_in_output(ran->output);
  if (!version) return std::nullopt;
  const std::scoped_lock lock(versions_mutex_);
  versions_.push_back({stamp, *version});
  return version;
}

CodexCliStatus CodexLocator::cli_status() const {
  const auto found = locate_cli();
  if (!found) return {};
  // A CLI that was found counts as installed even when its version cannot be read. The path is the
  // launcher as found, not the native executable behind it.
  return {.installed = true, .version = probe_version(*found), .path = to_utf8(*found)};
}

}  // namespace pelmora::codex
