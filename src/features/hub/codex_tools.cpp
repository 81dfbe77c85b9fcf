/*
 * Keeps the team query server registered in Codex's configuration, together with its prompt files.
 * The functions on a `toml::Document` decide which entries are ours and write or remove them;
 * `sync` and `cleanup` run them through `codex_.edit` and turn its errors into texts for the user.
 * `sync` writes the entry before it asks the hub for the directory, so an unreachable hub still
 * leaves the server registered. Its relays share `relay_state_`, which carries the choice of
 * endpoint from one sync to the next.
 */
#include "features/hub/codex_tools.h"

#include <thread>

#include "core/base/log.h"
#include "core/base/utf8.h"
#include "features/codex/config/home.h"
#include "features/hub/prompts.h"

namespace pelmora::hub {
namespace {

using codex::CodexConfigEditError;
using Kind = CodexConfigEditError::Kind;

constexpr std::string_view kServers = "mcp_servers";
constexpr std::string_view kEntry = "morapel_hub";
// The key of our older entry. The same word in `enabled_tools` names a tool and has nothing to do
// with this entry.
constexpr std::string_view kLegacyEntry = "ask_teammate";

// Only the presence of a text counts, not what it says.
bool holds_text(const toml::Value& table, std::string_view key) {
  return table[key].text().has_value();
}

// Both edits use this as their normaliser. It calls the removal that `cleanup` uses, so the two
// agree on what is ours.
Result<> strip_hub_config_entries(toml::Document& document) {
  return hub_mcp_remove_config(document);
}

/// The text of a failed install.
std::string hub_config_error_message(const CodexConfigEditError& error) {
  // Without a `default`, a compiler can warn when a new kind is not handled; the return after the
  // switch covers a value outside the enumeration.
  switch (error.kind) {
    case Kind::HomeUnavailable: return "无法创建本机配置目录。";
    case Kind::LockBusy:
    case Kind::EditFailed: return error.message;
    case Kind::ReadFailed:
    case Kind::ParseFailed: return "本机配置格式无效，未写入团队查询工具。";
    case Kind::CheckFailed:
      return "配置校验未通过(" + error.message + ")。已保留您原有的配置，未做任何改动。";
    case Kind::BackupFailed:
    case Kind::WriteFailed: return "写入团队查询配置失败。";
  }
  return error.message;
}

// Replaces only the texts that would speak of installing. Other kinds, such as `LockBusy`, get the
// install text.
std::string cleanup_error_message(const CodexConfigEditError& error) {
  switch (error.kind) {
    case Kind::ReadFailed: return "读取本机配置失败。";
    case Kind::ParseFailed: return "本机配置格式无效，未清理团队查询工具。";
    case Kind::BackupFailed:
    case Kind::WriteFailed: return "清理团队查询配置失败。";
    default: return hub_config_error_message(error);
  }
}

}  // namespace

bool hub_entry_is_managed(const toml::Value& entry, bool accept_legacy) {
  const toml::Value& env = entry["env"];
  // A mark other than "1" does not end the legacy check: with `accept_legacy`, an entry marked "2"
  // still counts if it has the argument and both variables.
  if (const auto mark = env[kManagedVariable].text(); mark && mark->size() == 1) {
    if (*mark == "1") return true;
    if (!accept_legacy) return false;
  } else if (!accept_legacy) {
    return false;
  }
  bool starts_server = false;
  // The argument may stand anywhere in the list.
  for (const auto& argument : entry["args"].elements()) {
    starts_server |= argument.text() == "--hub-mcp";
  }
  return starts_server && holds_text(env, kRelayUrlVariable) && holds_text(env, kApiKeyVariable);
}

// A failure can come after the older entry has been removed, so a document for which this fails
// must not be written back.
Result<> hub_mcp_install_config(toml::Document& document, const HubEntrySettings& settings,
                                std::string_view api_key) {
  const toml::Value& servers = document[kServers];
  // A missing `mcp_servers` is fine. An inline one is refused because TOML does not let a section
  // extend an inline table, and our entry is written as a section.
  if (servers.exists() && (!servers.is_table() || document.is_inline({kServers}))) {
    return fail("本机配置中的 mcp_servers 格式无效。");
  }
  const toml::Value& entry = servers[kEntry];
  if (entry.exists() &&
      !(entry.is_table() && entry["env"][kManagedVariable].text() == std::string("1"))) {
    return fail("当前工具已存在同名 MCP 配置，未覆盖您原有的设置。");
  }
  // Held as a value because `entry` refers into the document, which the removals below change.
  // Later lookups start from the document again.
  const bool entry_exists = entry.exists();
  if (servers[kLegacyEntry].is_table() && hub_entry_is_managed(servers[kLegacyEntry], true)) {
    TRY(document.remove({kServers, kLegacyEntry}));
  }
  if (settings.program.empty()) return fail("无法定位 Pelmora 程序文件。");
  // Codex writes the entry back with `env` as a section of its own. Ours is the inline table,
  // also when Codex kept every value of it.
  const toml::Path env{kServers, kEntry, "env"};
  if (entry_exists && document[kServers][kEntry]["env"].exists() && !document.is_inline(env)) {
    (void)document.remove(env);
  }

  // For a new entry this is also the order of the keys in the file. TOML must be UTF-8, hence the
  // conversion of the paths.
  const toml::Table members{
      {"command", utf8_lossy(settings.program.string())},
      {"args", toml::Array{"--hub-mcp"}},
      {"env",
       toml::Table{
           {std::string(kManagedVariable), "1"},
           {std::string(kRelayUrlVariable), settings.relay_url},
           {std::string(kRouteStateDevVariable), settings.route_state_dev ? "1" : "0"},
           {std::string(kRouteStatePathVariable), utf8_lossy(settings.route_state_path.string())},
           {std::string(kApiKeyVariable), std::string(api_key)}}},
      {"enabled", true},
      {"required", false},
      {"startup_timeout_sec", 10},
      {"tool_timeout_sec", 330},
      {"enabled_tools", toml::Array{"list_teammates", "ask_teammate", "get_teammate_query"}},
  };
  // A new entry is a section of its own under an implicit `mcp_servers`; an entry of ours keeps
  // the places of its keys, and the keys that the user added.
  if (!entry_exists) TRY(document.set_table({kServers, kEntry}, {}));
  // Each member's value is replaced as a whole: a key that the user added inside `env` is lost,
  // while one beside `env` stays.
  for (const auto& member : members)
    TRY(document.set({kServers, kEntry, member.key}, member.value));
  return {};
}

Result<> hub_mcp_remove_config(toml::Document& document) {
  const toml::Value& servers = document[kServers];
  if (!servers.is_table()) return {};
  // Under the current name only the mark counts, so a user's own `morapel_hub` is left alone.
  if (servers[kEntry].is_table() && hub_entry_is_managed(servers[kEntry], false)) {
    (void)document.remove({kServers, kEntry});
  }
  // Looked up anew, since the removal above may have changed what `servers` refers to.
  if (document[kServers][kLegacyEntry].is_table() &&
      hub_entry_is_managed(document[kServers][kLegacyEntry], true)) {
    (void)document.remove({kServers, kLegacyEntry});
  }
  // Runs after both removals to see what they left. An `mcp_servers` that was empty from the start
  // goes too.
  if (document[kServers].is_table() && document[kServers].members().empty()) {
    (void)document.remove({kServers});
  }
  return {};
}

// `codex` is kept by reference and must outlive this object.
HubCodexTools::HubCodexTools(const codex::CodexConfig& codex, HubEndpoints endpoints,
                             std::optional<Path> program, Path route_state_path,
                             bool route_state_dev, net::NetworkAccess network,
                             HubRelay::RouteOrigin route_origin)
    : codex_(codex),
      endpoints_(std::move(endpoints)),
      program_(std::move(program)),
      route_state_path_(std::move(route_state_path)),
      route_state_dev_(route_state_dev),
      network_(std::move(network)),
      route_origin_(std::move(route_origin)) {}

Result<HubToolsStatus> HubCodexTools::sync(const std::string& api_key) const {
  if (!is_team_api_key(api_key)) return fail("团队查询身份无效，请刷新连接后重试。");
  // An unknown program becomes an empty path, which the install refuses, so no entry without a
  // command is written.
  const HubEntrySettings settings{.program = program_.value_or(Path()),
                                  .relay_url = endpoints_.primary_url(),
                                  .route_state_path = route_state_path_,
                                  .route_state_dev = route_state_dev_};
  const auto installed = codex_.edit(
      {.source = "desktop-hub-tools", .create_home = true, .normaliser = strip_hub_config_entries},
      [&](toml::Document& document) {
        return hub_mcp_install_config(document, settings, api_key);
      });
  if (!installed) return fail(hub_config_error_message(installed.error()));
  // Codex hands the key to the server in its environment, which cannot hold a NUL: such a key
  // would leave a server that never starts, so the sync fails, with the entry written.
  if (api_key.find('\0') != std::string::npos) return fail("配置团队查询工具的任务未能完成。");

  // The directory is fetched with the key and address given here, as the server that Codex
  // starts is given them; the key never enters this process's environment.
  HubRelay relay(endpoints_,
                 platform::Environment()
                     .set(std::string(kRelayUrlVariable), settings.relay_url)
                     .set(std::string(kApiKeyVariable), api_key),
                 network_, route_origin_, relay_state_);
  // The pauses sleep on the calling thread, so `sync` blocks through them.
  TeamTools tools(relay,
                  [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
  const auto directory = tools.fetch_directory();
  const Path prompts = TRY(codex_.home()) / codex::kPromptsFolder;
  // A failed fetch is no failure of the sync: the status has `directory_synced` false, a count of
  // 0 and the names in the manifest on disk.
  if (!directory) {
    log("hub", "team directory not synced: {}", directory.error().message);
    return HubToolsStatus{.prompt_names =
                              hub_prompt_command_names(read_hub_prompt_manifest(prompts).files)};
  }
  auto names = TRY(hub_install_team_query_tool(prompts, directory->sources));
  return HubToolsStatus{.directory_synced = true,
                        .source_count = directory->sources.size(),
                        .prompt_names = std::move(names)};
}

Result<> HubCodexTools::cleanup() const {
  const Path home = TRY(codex_.home());
  const auto removed = codex_.edit({.source = "desktop-hub-tools-cleanup",
                                    .missing_file_is_done = true,
                                    .normaliser = strip_hub_config_entries},
                                   hub_mcp_remove_config);
  // The prompts go only after the edit has succeeded, so a configuration that cannot be parsed
  // keeps them as well.
  if (!removed) return fail(cleanup_error_message(removed.error()));
  hub_remove_team_query_prompts(home / codex::kPromptsFolder);
  return {};
}

}  // namespace pelmora::hub
