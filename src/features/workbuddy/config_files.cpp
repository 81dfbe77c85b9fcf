#include "features/workbuddy/config_files.h"

#include <chrono>
#include <filesystem>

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
constexpr std::string_view kTemporaryPrefix = ".tmp";
constexpr std::size_t kSuffixLength = 6;
/// A write of a few kilobytes that has not finished in this time never will: its process is gone.
constexpr auto kAbandonedAfter = std::chrono::minutes(1);

bool is_temporary_name(std::string_view name) {
  return name.size() == kTemporaryPrefix.size() + kSuffixLength &&
         name.starts_with(kTemporaryPrefix) &&
         name.substr(kTemporaryPrefix.size()).find_first_not_of(kNameCharacters) ==
             std::string_view::npos;
}

std::string random_suffix() {
  std::string suffix;
  for (std::size_t i = 0; i < kSuffixLength; ++i) {
    suffix += kNameCharacters[crypto::random_below(sizeof(kNameCharacters) - 1)];
  }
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
  auto bytes = read_regular_file_if_present(path, kMaxConfigSize);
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

void remove_abandoned_config_temporaries(const Path& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code ignored;
    if (!is_temporary_name(to_utf8(entry->path().filename())) || entry->is_symlink(ignored) ||
        !entry->is_regular_file(ignored)) {
      continue;
    }
    const auto written = entry->last_write_time(ignored);
    if (!ignored && fs::file_time_type::clock::now() - written > kAbandonedAfter) {
      fs::remove(entry->path(), ignored);
    }
  }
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
