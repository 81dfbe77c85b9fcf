#include "features/codex/editors/launch_queue.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "core/base/utf8.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "core/platform/files.h"
#include "core/platform/folders.h"
#include "core/store/files.h"

namespace pelmora::codex {
namespace {

constexpr std::int64_t kRequestLifetimeMs = 60000;
constexpr std::chrono::milliseconds kPoll{100};
constexpr std::string_view kUnconfirmed = "vscode_launch_unconfirmed";

/// Written compact, its keys in alphabetical order.
struct VscodeLaunchRequest {
  std::string app_root;
  std::string codex;
  std::int64_t created_at = 0;
  std::string directory;
  std::int64_t expires_at = 0;
  std::string id;
  int version = 1;

  static constexpr auto json = record(
      "VscodeLaunchRequest", field("appRoot", &VscodeLaunchRequest::app_root),
      field("codex", &VscodeLaunchRequest::codex),
      field("createdAt", &VscodeLaunchRequest::created_at),
      field("directory", &VscodeLaunchRequest::directory),
      field("expiresAt", &VscodeLaunchRequest::expires_at), field("id", &VscodeLaunchRequest::id),
      field("version", &VscodeLaunchRequest::version));
};

/// The canonical form of `path` as JSON text, or `failure`.
Result<std::string> canonical_text(const Path& path, std::string_view failure) {
  std::error_code error;
  const Path canonical = std::filesystem::canonical(path, error);
  if (error) return fail(std::string(failure));
  std::string text = to_utf8(canonical);
  if (!is_valid_utf8(text)) return fail(std::string(failure));
  return text;
}

/// A plain folder, not a link or anything else.
Result<> check_queue_kind(const Path& queue) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(queue, error);
  if (error) return fail(error);
  if (status.type() != std::filesystem::file_type::directory) return fail("vscode_invalid_queue");
  return {};
}

Result<> check_queue_folder(const Path& queue) {
  TRY(check_queue_kind(queue));
  if (!TRY(platform::is_owner_only(queue))) return fail("vscode_invalid_queue");
  return {};
}

Result<> write_request(const Path& queue, const VscodeLaunchRequest& request) {
  const Path temporary = queue / (request.id + ".tmp");
  {
    auto file = TRY(platform::File::create(temporary, platform::Access::OwnerOnly));
    TRY(file.write(json::to_text(request)));
  }
  std::error_code error;
  std::filesystem::rename(temporary, queue / (request.id + ".request.json"), error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return fail(error);
  }
  return {};
}

void remove_quietly(const Path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

Result<> read_outcome(const json::Value& result, const std::string& id) {
  // `1.0` is not the version 1: the number must be written as an integer.
  if (result["id"].as_string() != std::optional<std::string_view>(id) ||
      result["version"].as_u64() != std::optional<std::uint64_t>(1)) {
    return fail(std::string(kUnconfirmed));
  }
  const auto status = result["status"].as_string();
  if (status == "started") return {};
  if (status == "failed" && result["code"].as_string() == "workspace_untrusted") {
    return fail("vscode_workspace_untrusted");
  }
  return fail("vscode_terminal_failed");
}

}  // namespace

Path vscode_launch_queue(const Path& home) {
  return home / ".pelmora" / "vscode-launch";
}

Result<> launch_codex_in_vscode(const VsCodeInstallation& installation, const Path& folder,
                                const Path& codex, const platform::Environment& environment,
                                const LaunchTimeouts& timeouts) {
  const VscodeBridgeStatus status = TRY(query_vscode_bridge_status(installation, environment));
  if (!status.ready) return fail("vscode_bridge_required");

  const auto home = platform::home_folder(environment);
  if (!home) return fail("无法定位用户目录");
  // The extension refuses a queue that others can read, so it is made owner-only from the start.
  // A queue that is a link is refused before that, so that the rights of whatever it points to
  // stay as they are.
  const Path queue = vscode_launch_queue(*home);
  TRY(platform::create_folders(queue.parent_path(), platform::Access::OwnerOnly));
  std::error_code error;
  if (std::filesystem::symlink_status(queue, error).type() !=
      std::filesystem::file_type::not_found) {
    TRY(check_queue_kind(queue));
  }
  TRY(platform::create_folders(queue, platform::Access::OwnerOnly));
  TRY(check_queue_folder(queue));

  VscodeLaunchRequest request;
  request.id = crypto::random_uuid();
  request.created_at = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  if (request.created_at < 0) return fail("system clock is before 1970");
  request.expires_at = request.created_at + kRequestLifetimeMs;
  request.directory = TRY(canonical_text(folder, "directory_unavailable"));
  request.codex = TRY(canonical_text(codex, "codex_missing"));
  request.app_root = TRY(canonical_text(installation.app_root, "vscode_missing"));
  TRY(write_request(queue, request));
  const Path request_file = queue / (request.id + ".request.json");

  platform::Command command = build_vscode_cli_command(installation, environment);
  command.arguments.insert(command.arguments.end(), {"--new-window", to_utf8(folder)});
  if (auto opened = run_vscode_cli(command, timeouts.new_window); !opened) {
    remove_quietly(request_file);
    std::fprintf(stderr, "[vscode-bridge] editor launch: %s\n", opened.error().message.c_str());
    return fail(std::string(kUnconfirmed));
  }

  const Path result_file = queue / (request.id + ".result.json");
  const auto deadline = std::chrono::steady_clock::now() + timeouts.result;
  while (true) {
    if (auto text = read_file(result_file, 1 << 16)) {
      // A result that cannot be parsed stays, for whoever looks into it.
      const auto parsed = json::parse(*text);
      if (!parsed) return fail(parsed.error().message);
      remove_quietly(result_file);
      return read_outcome(*parsed, request.id);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      remove_quietly(request_file);
      return fail(std::string(kUnconfirmed));
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace pelmora::codex
