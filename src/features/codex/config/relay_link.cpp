#include "features/codex/config/relay_link.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/base/scope_exit.h"
#include "core/base/text.h"
#include "core/json/json.h"
#include "core/net/upstream_url.h"
#include "core/store/files.h"
#include "features/codex/config/backups.h"
#include "features/codex/config/context_window.h"
#include "features/codex/config/settings.h"

namespace pelmora::codex {
namespace {

using FileText = std::optional<std::string>;

/// A file that changes along with config.toml.
struct FileChange {
  Path path;
  FileText before;
  FileText after;

  std::string name() const { return to_utf8(path.filename()); }

  Result<> back_up(const Path& home, WallTime now) const {
    if (!before || before == after) return {};
    return prefixed("备份 " + name() + " 失败：", back_up_config_file(home, name(), *before, now));
  }

  Result<> write() const {
    if (before == after) return {};
    return prefixed("写入 " + name() + " 失败：", write_codex_file(path, after));
  }

  void undo() const {
    if (const auto undone = FileChange{path, after, before}.write(); !undone) {
      log("codex-config", "roll back: {}", undone.error().message);
    }
  }
};

/// A damaged snapshot must not block the service for good, but someone may yet get originals from
/// it.
Result<> keep_if_damaged(const SnapshotFile& snapshot, const Path& home, WallTime now) {
  if (!snapshot.is_damaged()) return {};
  return FileChange{.path = SnapshotFile::path_in(home), .before = snapshot.text}.back_up(home,
                                                                                          now);
}

/// Whether the relay is in Codex's files again, as after a clear only an apply leaves it.
bool relay_is_back(const CodexConfig& codex, const Path& home, const SnapshotFile& snapshot) {
  if (const auto config = codex.read(); config && !own_provider_ids(*config).empty()) return true;
  const auto auth = AuthFile::read(home);
  return auth && snapshot.applied && auth->api_key() == snapshot.applied->relay.api_key;
}

Result<> remove_snapshot_folder(const Path& home) {
  std::error_code error;
  std::filesystem::remove_all(home / kSnapshotFolder, error);
  return error ? fail("删除配置快照失败：" + error.message()) : Result<>();
}

}  // namespace

RelayLink::RelayLink(const CodexConfig& codex, SettingsStore& settings,
                     const net::Headers& identity, std::function<void()> after_apply,
                     std::function<Result<>()> after_clear)
    : codex_(codex),
      settings_(settings),
      after_apply_(std::move(after_apply)),
      after_clear_(std::move(after_clear)) {
  for (const auto& [name, value] : identity) headers_.push_back({name, value});
}

Result<RelayStatus> RelayLink::apply(const RelayConfig& relay) const {
  RelayRequest request{.relay = relay, .headers = headers_};
  request.relay.api_key = TRY(or_fail(non_blank(relay.api_key), "API Key 不能为空。"));
  request.relay.base_url = trim(relay.base_url);
  if (!net::is_allowed_upstream_url(relay.base_url)) {
    return fail("接口地址必须以 https:// 开头，或为本机地址。");
  }
  // Codex refuses to load a configuration whose provider has a blank name.
  if (!non_blank(relay.provider_name)) return fail("服务商名称不能为空。");
  request.context_window = TRY(load_context_window_override(settings_)).global_override();

  auto changes = TRY(write_files(request));
  after_apply_();

  RelayStatus status = TRY(inspect_codex_relay_link(codex_));
  status.config_changes = std::move(changes);
  return status;
}

Result<std::vector<ConfigChange>> RelayLink::write_files(const RelayRequest& request) const {
  ConfigTransaction config = TRY(explained(codex_.begin(
      {.source = "desktop-apply", .create_home = true, .normaliser = strip_relay_settings})));
  const Path& home = config.home();
  const AuthFile auth = TRY(AuthFile::read(home));
  const SnapshotFile earlier = TRY(SnapshotFile::read(home));

  auto changes = TRY(resolve_conflicts(config.document()));
  const AppliedSnapshot applied =
      TRY(write_relay(config.document(), auth, request, earlier.applied));
  const FileChange snapshot{SnapshotFile::path_in(home), earlier.text,
                            json::to_text(applied, json::Style::Pretty)};
  const FileChange sign_in{home / kAuthFile, auth.text,
                           auth.text_with(auth_with_relay(auth, request.relay))};

  TRY(explained(config.prepare()));
  TRY(sign_in.back_up(home, codex_.clock().now()));
  TRY(keep_if_damaged(earlier, home, codex_.clock().now()));

  TRY(prefixed("写入配置快照失败：", create_folders(home / kSnapshotFolder, Access::OwnerOnly)));
  TRY(snapshot.write());
  ScopeExit undo_snapshot([&] { snapshot.undo(); });
  TRY(sign_in.write());
  ScopeExit undo_sign_in([&] { sign_in.undo(); });
  TRY(explained(config.commit()));
  undo_sign_in.dismiss();
  undo_snapshot.dismiss();
  return changes;
}

Result<> RelayLink::clear() const {
  const Path home = TRY(codex_.home());
  if (std::error_code error; !std::filesystem::exists(home, error) && !error) return {};

  SnapshotFile saved;
  {
    ConfigTransaction config = TRY(
        explained(codex_.begin({.source = "desktop-clear", .normaliser = strip_relay_settings})));
    const AuthFile auth = TRY(AuthFile::read(home));
    saved = TRY(SnapshotFile::read(home));
    const AppliedSnapshot applied = saved.applied.value_or(AppliedSnapshot{});

    TRY(remove_relay(config.document(), applied));
    const FileChange sign_in{home / kAuthFile, auth.text,
                             auth.text_with(auth_without_relay(auth, applied),
                                            auth_spellings_without_relay(auth, applied))};

    TRY(explained(config.prepare()));
    TRY(sign_in.back_up(home, codex_.clock().now()));
    TRY(keep_if_damaged(saved, home, codex_.clock().now()));

    // The snapshot goes last, so that a clear that was cut short can be finished by the next one.
    TRY(explained(config.commit()));
    TRY(sign_in.write());
    TRY(prefixed("删除模型目录失败：", remove_own_catalog_files(home)));
  }
  if (after_clear_) TRY(after_clear_());
  // The lock was given up meanwhile: an apply that came in between wrote a snapshot of its own,
  // which has to stay, also when it reads the same as the one that this clear began with.
  const ConfigLock lock = TRY(ConfigLock::acquire(home, "desktop-clear"));
  const SnapshotFile now = TRY(SnapshotFile::read(home));
  if (now.text != saved.text || relay_is_back(codex_, home, now)) return {};
  return remove_snapshot_folder(home);
}

void RelayLink::retire_legacy_keys() const {
  const auto removed = remove_legacy_keys();
  if (!removed) return log_line("清理存量顶层键失败（不影响使用）: " + removed.error().message);
  if (removed->empty()) return;
  log_line("已从 config.toml 摘掉我方上一版下发的 " + join(*removed, ", ") +
           "（它们会把上下文推过上游 272000 的双倍计费线）");
}

Result<std::vector<std::string>> RelayLink::remove_legacy_keys() const {
  const std::vector keys{std::string(kContextWindowKey), std::string(kAutoCompactKey)};
  const Path home = TRY(codex_.home());
  std::vector<std::string> removed;
  const auto remove_keys = [&](toml::Document& config) -> Result<> {
    // In any other situation the keys may be the user's own.
    if (!is_own_provider(selected_provider(config))) return {};
    if (TRY(SnapshotFile::read(home)).text) return {};
    if (TRY(load_context_window_override(settings_)).global_override()) return {};
    std::ranges::copy_if(keys, std::back_inserter(removed),
                         [&](const std::string& key) { return config[key].exists(); });
    return without_keys(removed)(config);
  };
  TRY(explained(codex_.edit({.source = "desktop-retire-keys",
                             .missing_file_is_done = true,
                             .normaliser = without_keys(keys)},
                            remove_keys)));
  return removed;
}

}  // namespace pelmora::codex
