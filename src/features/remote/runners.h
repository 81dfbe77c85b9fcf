#pragma once

// Codex app-servers that the web UI drives: one general app-server, and one runner for each
// workspace run, bound to that run's billing credential. Each listens on a loopback port of its
// own behind an origin proxy; the UI is told only the proxy's port and access token.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/json/record.h"
#include "core/platform/environment.h"
#include "core/platform/process.h"
#include "features/remote/origin_proxy.h"

namespace pelmora::remote {

inline constexpr std::uint16_t kPreferredAppServerPort = 43117;

struct AppServerEndpoint {
  std::uint16_t port = 0;
  std::string token;

  static constexpr auto json =
      json::record("AppServerEndpoint", json::field("port", &AppServerEndpoint::port),
                   json::field("token", &AppServerEndpoint::token));
};

enum class CodexSpawnRemedy { OpenOfficialApp, InstallOfficialApp, InstallCli };
constexpr auto json_form(CodexSpawnRemedy) {
  return json::spellings<CodexSpawnRemedy>(
      {{CodexSpawnRemedy::OpenOfficialApp, "open_official_app"},
       {CodexSpawnRemedy::InstallOfficialApp, "install_official_app"},
       {CodexSpawnRemedy::InstallCli, "install_cli"}});
}

struct CodexSpawnCandidates {
  std::vector<std::string> paths;
  std::optional<bool> official_app_installed;
  std::optional<CodexSpawnRemedy> remedy;

  static constexpr auto json = json::record(
      "CodexSpawnCandidates", json::field("paths", &CodexSpawnCandidates::paths),
      json::field("officialAppInstalled", &CodexSpawnCandidates::official_app_installed),
      json::field("remedy", &CodexSpawnCandidates::remedy));
};

/// 1 to 128 ASCII letters, digits, "-" and "_".
bool is_valid_runner_id(std::string_view id);
/// A digit, two lower-case letters and "_", then 43 characters of URL-safe Base64.
bool is_valid_run_scope_token(std::string_view token);

struct RunnersOptions {
  /// Where the ledger of started app-servers lives.
  Path data_folder;
  /// The user's home, whose ".local/bin" the children find on their PATH.
  Path home;
  platform::Environment environment;
  /// The Codex executables worth starting, best first.
  std::function<std::vector<Path>()> candidates;
  std::function<bool()> desktop_app_installed;
  /// The port tried first. Tests that run side by side in several processes each name their own.
  std::uint16_t preferred_port = kPreferredAppServerPort;
  /// How long a launch waits for its app-server to listen; a slower one is left to the proxy,
  /// which waits for it too.
  std::chrono::milliseconds listen_wait = std::chrono::seconds(10);
};

/// The registry of runners and the slot of the general app-server. Starts and stops on one of
/// them happen one at a time, launch and process waits included. Thread-safe.
class Runners {
 public:
  explicit Runners(RunnersOptions options);
  /// Stops everything that is still running.
  ~Runners();

  Result<AppServerEndpoint> start_codex_app_server(std::optional<std::uint16_t> port,
                                                   std::optional<std::string> codex_path);
  Result<AppServerEndpoint> start_runner(const std::string& runner_id,
                                         std::optional<std::string> codex_path,
                                         const std::string& run_scope_token);
  Result<> stop_runner(const std::string& runner_id);
  void stop_all_runners();
  /// At exit, before the runners.
  void stop_app_server();

  CodexSpawnCandidates list_codex_spawn_candidates() const;

 private:
  struct Runner {
    platform::Child child;
    std::uint32_t pid = 0;
    std::uint16_t app_server_port = 0;
    std::string token;
    std::unique_ptr<OriginProxy> proxy;
    AppServerEndpoint endpoint() const { return {proxy->port(), token}; }
  };

  enum class ListenOutcome {
    Listening,
    /// The app-server ended while another program listened on its port.
    PortTaken,
    /// The app-server ended for a reason of its own.
    Ended,
    Slow,
  };

  Result<Runner> launch(std::optional<std::uint16_t> port, std::optional<std::string> codex_path,
                        std::optional<std::string> run_scope_token);
  ListenOutcome await_listening(platform::Child& child, std::uint16_t port) const;
  void stop_runner_process(Runner& runner);
  /// The preferred port, unless `preferred` is false or it is not free.
  std::uint16_t take_port(bool preferred);
  void update_ledger(std::uint32_t pid, bool add);
  Path ledger_path() const { return options_.data_folder / "codex-appserver.pgids"; }

  const RunnersOptions options_;
  std::mutex registry_mutex_;
  std::map<std::string, Runner> registry_;
  std::mutex slot_mutex_;
  std::optional<Runner> slot_;
  /// The app-server ports of live runners: two starts in a row never share one.
  std::mutex ports_mutex_;
  std::set<std::uint16_t> ports_taken_;
  std::mutex ledger_mutex_;
};

/// The ledger's form: one process id per line.
std::vector<std::uint32_t> read_pid_list(std::string_view text);
std::string write_pid_list(const std::vector<std::uint32_t>& pids);

}  // namespace pelmora::remote
