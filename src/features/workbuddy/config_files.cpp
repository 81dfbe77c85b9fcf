#include "features/workbuddy/config_files.h"

#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/crypto/random.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "core/platform/files.h"
#include "core/store/files.h"

namespace pelmora::workbuddy {
namespace {

constexpr char kNameCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";

std::string random_suffix() {
  std::string suffix;
  for (int i = 0; i < 6; ++i) suffix += kNameCharacters[crypto::random_below(36)];
  return suffix;
}

template <class T>
Result<> write_record(const Path& file, const T& record) {
  return workbuddy_write_config_atomic(file, json::to_text(record, json::Style::Pretty) + "\n");
}

/// The writer would store a broken path with U+FFFD in it, which names another file.
Result<> check_path(std::string_view path) {
  if (is_valid_utf8(path)) return {};
  log("workbuddy", "cannot write a record: path contains invalid UTF-8 characters");
  return fail("无法生成 WorkBuddy 配置。");
}

}  // namespace

Result<std::optional<std::string>> read_workbuddy_config_file(const Path& path) {
  auto bytes = read_file_if_present(path, kMaxConfigSize);
  if (bytes) return std::move(*bytes);
  if (bytes.error().code == std::errc::file_too_large) return fail("配置文件过大，未进行修改。");
  return fail(kUnreadable);
}

Result<WorkBuddySettings> load_workbuddy_settings(const Path& file) {
  const auto text = TRY(read_workbuddy_config_file(file));
  if (!text) return WorkBuddySettings{.installation_id = crypto::random_uuid()};
  auto settings = json::parse<WorkBuddySettings>(*text);
  if (!settings) return fail(kMalformed);
  if (settings->version != 1) return fail("接入配置版本暂不支持，请更新 Pelmora。");
  return std::move(*settings);
}

Result<std::optional<Ledger>> load_workbuddy_ledger(const Path& directory) {
  const auto text = TRY(read_workbuddy_config_file(directory / to_path(kLedgerFile)));
  if (!text) return std::optional<Ledger>{};
  auto ledger = json::parse<Ledger>(*text);
  if (!ledger) return fail(kMalformed);
  if (ledger->version != 1) return fail("接入记录版本暂不支持，请更新 Pelmora。");
  return std::optional(std::move(*ledger));
}

Result<> workbuddy_write_config_atomic(const Path& target, std::string_view bytes) {
  if (!target.has_parent_path()) return fail("无法确定配置目录。");
  const Path temporary = target.parent_path() / to_path(".tmp" + random_suffix());
  {
    // Closed before the rename, which Windows needs.
    auto file = platform::File::create(temporary, platform::Access::OwnerOnly);
    if (!file) return fail("无法创建配置临时文件，请检查磁盘空间与目录权限。");
    if (!file->write(bytes) || !file->flush()) {
      file = fail("");
      std::ignore = remove_file(temporary);
      return fail("无法保存配置，请检查磁盘空间。");
    }
  }
  if (!platform::replace_file(temporary, target)) {
    std::ignore = remove_file(temporary);
    return fail("无法替换配置文件，请检查目录权限。");
  }
  return {};
}

Result<> write_workbuddy_settings(const Path& file, const WorkBuddySettings& settings) {
  for (const auto& [key, account] : settings.accounts) TRY(check_path(account.directory));
  return write_record(file, settings);
}

Result<> write_workbuddy_ledger(const Path& directory, const Ledger& ledger) {
  if (ledger.backup_path) TRY(check_path(*ledger.backup_path));
  return write_record(directory / to_path(kLedgerFile), ledger);
}

}  // namespace pelmora::workbuddy
