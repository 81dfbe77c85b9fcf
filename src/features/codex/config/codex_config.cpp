#include "features/codex/config/codex_config.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/utf8.h"
#include "core/store/files.h"
#include "features/codex/config/backups.h"

namespace pelmora::codex {
namespace {

using Kind = CodexConfigEditError::Kind;

template <class T>
EditResult<T> failing_as(Kind kind, Result<T> result) {
  if (!result) return std::unexpected(CodexConfigEditError{kind, result.error().message});
  if constexpr (!std::is_void_v<T>)
    return std::move(*result);
  else
    return {};
}

std::size_t count_lost_sections(const toml::Value& before, const toml::Value& after) {
  std::size_t lost = before.is_table() && !after.is_table() ? 1 : 0;
  for (const auto& [key, member] : before.members()) {
    lost += count_lost_sections(member, after[key]);
  }
  for (std::size_t i = 0; i < before.elements().size(); ++i) {
    lost += count_lost_sections(before.elements()[i], after[toml::Step(i)]);
  }
  return lost;
}

/// A `Document` always parses, which also rules out a header that is written twice.
Result<> check_preserved(toml::Document before, toml::Document after,
                         const DocumentEdit& normaliser) {
  if (normaliser) {
    TRY(normaliser(before));
    TRY(normaliser(after));
  }
  if (const std::size_t lost = count_lost_sections(before.root(), after.root())) {
    return fail(fmt::format("有 {} 个配置段没能保留下来", lost));
  }
  const auto lost = std::ranges::count_if(before.root().members(), [&](const toml::Member& member) {
    return !after[member.key].exists();
  });
  if (lost > 0) return fail(fmt::format("有 {} 个顶层配置项没能保留下来", lost));
  return {};
}

bool is_missing(const Path& path) {
  std::error_code error;
  return !std::filesystem::exists(path, error) && !error;
}

bool is_skipped(const CodexConfigEdit& how, Kind kind) {
  if (kind == Kind::LockBusy) return how.skip_when_busy;
  return how.skip_when_unreadable && (kind == Kind::ReadFailed || kind == Kind::ParseFailed);
}

}  // namespace

DocumentEdit without_keys(std::vector<std::string> keys) {
  return [keys = std::move(keys)](toml::Document& document) -> Result<> {
    for (const std::string& key : keys) TRY(document.remove({key}));
    return {};
  };
}

Error CodexConfigEditError::explain() const {
  switch (kind) {
    case Kind::ReadFailed: return {"读取 config.toml 失败：" + message};
    case Kind::ParseFailed: return {"解析 config.toml 失败：" + message};
    case Kind::CheckFailed: return {"校验 config.toml 失败：" + message};
    case Kind::BackupFailed: return {"备份 config.toml 失败：" + message};
    case Kind::WriteFailed: return {"写入 config.toml 失败：" + message};
    case Kind::HomeUnavailable:
    case Kind::LockBusy:
    case Kind::EditFailed: break;
  }
  return {message};
}

EditResult<> ConfigTransaction::prepare() {
  if (!is_changed()) return {};
  TRY(failing_as(Kind::CheckFailed, check_preserved(original_, edited_, edit_.normaliser)));
  if (!edit_.backup || !file_exists_) return {};
  return failing_as(Kind::BackupFailed,
                    back_up_config_file(home_, kConfigFile, original_.text(), clock_.now()));
}

EditResult<> ConfigTransaction::commit() {
  if (!is_changed()) return {};
  return failing_as(Kind::WriteFailed, write_codex_file(home_ / kConfigFile, edited_.text()));
}

Result<> ConfigTransaction::roll_back() {
  if (!is_changed()) return {};
  return write_codex_file(home_ / kConfigFile,
                          file_exists_ ? std::optional(original_.text()) : std::nullopt);
}

EditResult<toml::Document> CodexConfig::read() const {
  const Path folder = TRY(failing_as(Kind::HomeUnavailable, home()));
  const auto text = TRY(failing_as(Kind::ReadFailed, read_codex_file(folder / kConfigFile)));
  return failing_as(Kind::ParseFailed, toml::Document::parse(text.value_or("")));
}

EditResult<ConfigTransaction> CodexConfig::begin(const CodexConfigEdit& how) const {
  const Path folder = TRY(failing_as(Kind::HomeUnavailable, home()));
  if (how.create_home) TRY(failing_as(Kind::HomeUnavailable, create_folders(folder)));

  auto lock = ConfigLock::acquire(folder, how.source, how.lock_patience);
  const bool is_busy = !lock && lock.error().code == ConfigLock::kBusy;
  ConfigTransaction transaction(
      how, folder,
      TRY(failing_as(is_busy ? Kind::LockBusy : Kind::HomeUnavailable, std::move(lock))), clock_);

  transaction.file_exists_ = !is_missing(folder / kConfigFile);
  transaction.original_ = TRY(read());
  transaction.edited_ = transaction.original_;
  return transaction;
}

EditResult<EditOutcome> CodexConfig::edit(const CodexConfigEdit& how,
                                          const DocumentEdit& change) const {
  // Asked before locking, since without a home there is nowhere to put the lock.
  const Path folder = TRY(failing_as(Kind::HomeUnavailable, home()));
  if (how.missing_file_is_done && is_missing(folder / kConfigFile)) return EditOutcome::NothingToDo;

  auto begun = begin(how);
  if (!begun && is_skipped(how, begun.error().kind)) return EditOutcome::Skipped;
  ConfigTransaction transaction = TRY(std::move(begun));

  TRY(failing_as(Kind::EditFailed, change(transaction.document())));
  TRY(transaction.prepare());
  TRY(transaction.commit());
  return transaction.is_changed() ? EditOutcome::Written : EditOutcome::NothingToDo;
}

Result<std::optional<std::string>> read_codex_file(const Path& path) {
  auto text = TRY(read_regular_file_if_present(path));
  if (text && !is_valid_utf8(*text)) return fail("文件不是有效的 UTF-8 文本");
  return text;
}

Result<> write_codex_file(const Path& path, const std::optional<std::string>& content) {
  return content ? write_file_atomic(path, *content, Access::OwnerOnly) : remove_file(path);
}

void CodexConfig::remove_leftovers() const {
  const auto found = home();
  if (!found) return;
  for (const Path& folder :
       {*found, *found / kSnapshotFolder, *found / kBackupsFolder, *found / kPromptsFolder}) {
    remove_abandoned_temporaries(folder);
  }
  ConfigLock::remove_leftovers(*found);
}

}  // namespace pelmora::codex
