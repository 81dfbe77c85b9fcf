#include "features/remote/runners.h"

#include <thread>

#include <fmt/format.h>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/crypto/uuid.h"
#include "core/net/listener.h"
#include "core/platform/port_listeners.h"
#include "core/store/files.h"

namespace pelmora::remote {
namespace {

constexpr std::string_view kRunScopeVariable = "TESSARY_RUN_SCOPE_TOKEN";
constexpr int kLaunchAttempts = 3;

bool is_url_safe_base64(char c) {
  return is_ascii_alphanumeric(c) || c == '-' || c == '_';
}

bool port_is_free(std::uint16_t port) {
  return net::Listener::bind(net::kLoopback, port).has_value();
}

}  // namespace

bool is_valid_runner_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::ranges::all_of(id, is_url_safe_base64);
}

bool is_valid_run_scope_token(std::string_view token) {
  return token.size() == 47 && is_ascii_digit(token[0]) && token[1] >= 'a' && token[1] <= 'z' &&
         token[2] >= 'a' && token[2] <= 'z' && token[3] == '_' &&
         std::ranges::all_of(token.substr(4), is_url_safe_base64);
}

std::vector<std::uint32_t> read_pid_list(std::string_view text) {
  std::vector<std::uint32_t> pids;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = trim(text.substr(start, end - start));
    if (line.starts_with('+')) line.remove_prefix(1);
    std::uint32_t pid = 0;
    const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), pid);
    if (!line.empty() && error == std::errc() && rest == line.data() + line.size()) {
      pids.push_back(pid);
    }
    start = end + 1;
  }
  return pids;
}

std::string write_pid_list(const std::vector<std::uint32_t>& pids) {
  return fmt::format("{}", fmt::join(pids, "\n"));
}

Runners::Runners(RunnersOptions options) : options_(std::move(options)) {}

Runners::~Runners() {
  stop_app_server();
  stop_all_runners();
}

Result<AppServerEndpoint> Runners::start_codex_app_server(std::optional<std::uint16_t> port,
                                                          std::optional<std::string> codex_path) {
  std::lock_guard lock(slot_mutex_);
  if (slot_) {
    if (slot_->child.is_running()) return slot_->endpoint();
    stop_runner_process(*slot_);
    slot_.reset();
  }
  slot_.emplace(TRY(launch(port, std::move(codex_path), std::nullopt)));
  return slot_->endpoint();
}

Result<AppServerEndpoint> Runners::start_runner(const std::string& runner_id,
                                                std::optional<std::string> codex_path,
                                                const std::string& run_scope_token) {
  if (!is_valid_runner_id(runner_id)) return fail("runnerId 非法");
  if (!is_valid_run_scope_token(run_scope_token)) return fail("任务计费凭据不合法");
  std::lock_guard lock(registry_mutex_);
  if (auto found = registry_.find(runner_id); found != registry_.end()) {
    if (found->second.child.is_running()) return found->second.endpoint();
    stop_runner_process(found->second);
    registry_.erase(found);
  }
  Runner runner = TRY(launch(std::nullopt, std::move(codex_path), run_scope_token));
  return registry_.emplace(runner_id, std::move(runner)).first->second.endpoint();
}

Result<> Runners::stop_runner(const std::string& runner_id) {
  if (!is_valid_runner_id(runner_id)) return fail("runnerId 非法");
  std::lock_guard lock(registry_mutex_);
  if (auto found = registry_.find(runner_id); found != registry_.end()) {
    stop_runner_process(found->second);
    registry_.erase(found);
  }
  return {};
}

void Runners::stop_all_runners() {
  std::lock_guard lock(registry_mutex_);
  for (auto& [id, runner] : registry_) stop_runner_process(runner);
  registry_.clear();
}

void Runners::stop_app_server() {
  std::lock_guard lock(slot_mutex_);
  if (slot_) stop_runner_process(*slot_);
  slot_.reset();
}

CodexSpawnCandidates Runners::list_codex_spawn_candidates() const {
  CodexSpawnCandidates answer;
  for (const Path& path : options_.candidates()) answer.paths.push_back(utf8_lossy(to_utf8(path)));
  if (!answer.paths.empty()) return answer;
  const bool installed = options_.desktop_app_installed();
  answer.official_app_installed = installed;
  answer.remedy =
      installed ? CodexSpawnRemedy::OpenOfficialApp : CodexSpawnRemedy::InstallOfficialApp;
  return answer;
}

// The preferred port while it is free, else one that the system picks; never one that a live
// runner was given, even before its app-server has bound it.
std::uint16_t Runners::take_port(bool preferred) {
  std::lock_guard lock(ports_mutex_);
  std::uint16_t port = options_.preferred_port;
  if (!preferred || ports_taken_.contains(port) || !port_is_free(port)) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      auto listener = net::Listener::bind(net::kLoopback, net::kAnyPort);
      if (listener && !ports_taken_.contains(listener->port())) {
        port = listener->port();
        break;
      }
    }
  }
  ports_taken_.insert(port);
  return port;
}

Result<Runners::Runner> Runners::launch(std::optional<std::uint16_t> port,
                                        std::optional<std::string> codex_path,
                                        std::optional<std::string> run_scope_token) {
  std::ignore = create_folders(options_.data_folder);
  const std::vector<Path> candidates = options_.candidates();
  if (candidates.empty()) return fail("未找到可用的任务程序，请先安装 ChatGPT 或 Codex CLI");
  Path executable = candidates.front();
  if (codex_path) {
    const Path wanted = to_path(trim(*codex_path));
    if (!wanted.empty() && std::ranges::find(candidates, wanted) != candidates.end()) {
      executable = wanted;
    }
  }

  std::uint16_t app_server_port = port.value_or(0) != 0 ? *port : take_port(true);
  if (port) {
    std::lock_guard lock(ports_mutex_);
    ports_taken_.insert(app_server_port);
  }
  const auto release_port = [&] {
    std::lock_guard lock(ports_mutex_);
    ports_taken_.erase(app_server_port);
  };

  platform::Command command{.program = executable, .environment = options_.environment};
  if (run_scope_token) {
    command.arguments = {
        "-c", R"(model_provider="custom")", "-c",
        R"(model_providers.custom.env_http_headers={"x-pelmora-tessary-run"="TESSARY_RUN_SCOPE_TOKEN"})"};
    command.environment.set(std::string(kRunScopeVariable), *run_scope_token);
  }
  if (!options_.home.empty())
    command.environment.append_to_search_path(options_.home / ".local/bin");
  if (auto app_data = options_.environment.get_path("APPDATA")) {
    command.environment.append_to_search_path(*app_data / "npm");
  }
  const std::size_t listen_argument = command.arguments.size() + 2;
  command.arguments.insert(command.arguments.end(), {"app-server", "--listen", ""});

  // A free port was only checked, so another program can take it before the app-server binds it;
  // the app-server then ends, and a connection to the port would reach that program. Until the
  // app-server listens, it may be started again on a port that the system picks.
  std::optional<platform::Child> child;
  for (int attempt = 1;; ++attempt) {
    command.arguments[listen_argument] = fmt::format("ws://127.0.0.1:{}", app_server_port);
    auto started = platform::Child::start(command);
    if (!started) {
      release_port();
      return fail("启动 Codex app-server 失败：" + started.error().message);
    }
    child.emplace(std::move(*started));
    if (await_listening(*child, app_server_port) != ListenOutcome::PortTaken || port ||
        attempt == kLaunchAttempts) {
      break;
    }
    child->kill_tree();
    release_port();
    app_server_port = take_port(false);
  }
  const std::uint32_t pid = child->id();
  std::string token = crypto::random_uuid_simple() + crypto::random_uuid_simple();
  auto proxy = OriginProxy::start(token, app_server_port, pid);
  if (!proxy) {
    child->kill_tree();
    release_port();
    return fail("启动本地代理失败：" + proxy.error().message);
  }
  update_ledger(pid, true);
  return Runner{std::move(*child), pid, app_server_port, std::move(token), std::move(*proxy)};
}

Runners::ListenOutcome Runners::await_listening(platform::Child& child, std::uint16_t port) const {
  const auto give_up = std::chrono::steady_clock::now() + options_.listen_wait;
  while (std::chrono::steady_clock::now() < give_up) {
    const auto listener = platform::loopback_listener_of(port, child.id());
    if (listener == platform::PortListener::ProcessTree) return ListenOutcome::Listening;
    if (!child.is_running()) {
      return listener == platform::PortListener::Other ? ListenOutcome::PortTaken
                                                       : ListenOutcome::Ended;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ListenOutcome::Slow;
}

void Runners::stop_runner_process(Runner& runner) {
  runner.child.kill_tree();
  runner.proxy->stop();
  update_ledger(runner.pid, false);
  std::lock_guard lock(ports_mutex_);
  ports_taken_.erase(runner.app_server_port);
}

void Runners::update_ledger(std::uint32_t pid, bool add) {
  std::lock_guard lock(ledger_mutex_);
  // The ledger is text: one that cannot be read as such counts as empty, as a missing one does,
  // and only a regular file is opened (a pipe in its place would hold every launch and stop).
  const auto text = read_regular_file_if_present(ledger_path());
  std::vector<std::uint32_t> pids =
      text && *text && is_valid_utf8(**text) ? read_pid_list(**text) : std::vector<std::uint32_t>{};
  if (add) {
    if (std::ranges::find(pids, pid) == pids.end()) pids.push_back(pid);
  } else {
    std::erase(pids, pid);
  }
  std::ignore = write_file_atomic(ledger_path(), write_pid_list(pids));
}

}  // namespace pelmora::remote
