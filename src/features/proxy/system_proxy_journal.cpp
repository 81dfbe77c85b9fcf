#include "features/proxy/system_proxy_journal.h"

#include "core/crypto/random.h"
#include "core/crypto/uuid.h"
#include "core/json/json.h"
#include "core/net/url.h"
#include "core/platform/files.h"
#include "core/platform/folders.h"
#include "core/store/files.h"

namespace pelmora::proxy {
namespace {

constexpr std::string_view kTemporaryAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int kTemporaryAttempts = 32;

constexpr std::string_view kTemporaryPrefix = ".tmp";
constexpr std::size_t kTemporaryLetters = 6;

std::string temporary_name() {
  std::string name(kTemporaryPrefix);
  for (std::size_t i = 0; i < kTemporaryLetters; ++i) {
    name += kTemporaryAlphabet[crypto::random_below(kTemporaryAlphabet.size())];
  }
  return name;
}

bool is_temporary_name(std::string_view name) {
  return name.size() == kTemporaryPrefix.size() + kTemporaryLetters &&
         name.starts_with(kTemporaryPrefix) &&
         name.substr(kTemporaryPrefix.size()).find_first_not_of(kTemporaryAlphabet) ==
             std::string_view::npos;
}

/// A new temporary file in `folder`, never one that exists.
Result<std::pair<Path, platform::File>> create_temporary(const Path& folder) {
  for (int attempt = 0;; ++attempt) {
    Path path = folder / temporary_name();
    auto file = platform::File::create(path);
    if (file) return std::pair{std::move(path), std::move(*file)};
    if (file.error().code != std::errc::file_exists || attempt + 1 == kTemporaryAttempts) {
      return std::unexpected(file.error());
    }
  }
}

}  // namespace

Result<Path> pelmora_home_dir(const platform::Environment& environment) {
  const auto home = platform::home_folder(environment);
  if (!home) return fail("读取用户主目录失败");
  return *home / ".pelmora";
}

Outcome<SystemProxyGuard> lock_system_proxy_records(const Path& folder) {
  if (!platform::create_folders(folder)) return std::unexpected(Reason(kRecordFailed));
  auto lock = platform::FileLock::try_acquire(folder / kJournalLockFile);
  if (!lock) return std::unexpected(Reason(kRecordFailed));
  if (!*lock) return std::unexpected(Reason(kBusy));
  return SystemProxyGuard(folder / kJournalFile, std::move(**lock));
}

Result<std::optional<std::string>> read_system_proxy_record_file(const Path& path) {
  return prefixed("读取恢复登记失败: ", read_regular_file_if_present(path));
}

Result<std::optional<SystemProxyJournal>> load_system_proxy_record(const SystemProxyGuard& guard) {
  const auto bytes = TRY(read_system_proxy_record_file(guard.record_path));
  if (!bytes) return std::nullopt;
  auto record = json::parse<SystemProxyJournal>(*bytes);
  if (!record) return fail("恢复登记无法读取: " + record.error().message);
  if (record->version != 2 || record->previous.empty() || !is_own_pac_url(record->pac_url)) {
    return fail("恢复登记格式无法识别");
  }
  return std::move(*record);
}

Result<> save_system_proxy_record(const SystemProxyGuard& guard, const SystemProxyJournal& record) {
  const Path folder = guard.record_path.parent_path();
  if (folder.empty()) return fail("登记目录缺失");
  auto [temporary, file] = TRY(prefixed("创建恢复登记失败: ", create_temporary(folder)));
  const auto discard = [&](std::string_view step, const Error& error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail(std::string(step) + error.message);
  };
  if (auto written = file.write(json::to_text(record)); !written) {
    return discard("保存恢复登记失败: ", written.error());
  }
  if (auto flushed = file.flush(); !flushed) return discard("同步恢复登记失败: ", flushed.error());
  // Windows renames no file that is open.
  {
    [[maybe_unused]] const platform::File closed = std::move(file);
  }
  if (auto replaced = platform::replace_file(temporary, guard.record_path); !replaced) {
    return discard("替换恢复登记失败: ", replaced.error());
  }
  return {};
}

Result<> remove_system_proxy_record_file(const Path& path) {
  TRY(prefixed("清理恢复登记失败: ", remove_file(path)));
  if (path.parent_path().empty()) return fail("登记目录缺失");
  return {};
}

void remove_abandoned_record_temporaries(const SystemProxyGuard& guard) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator entry(guard.record_path.parent_path(), error), end;
       !error && entry != end; entry.increment(error)) {
    std::error_code ignored;
    if (is_temporary_name(to_utf8(entry->path().filename())) && entry->is_regular_file(ignored)) {
      fs::remove(entry->path(), ignored);
    }
  }
}

bool is_own_pac_url(std::string_view text) {
  const auto url = net::Url::parse(text);
  return url && url->scheme() == "http" && url->host() == "127.0.0.1" && url->port() &&
         url->path() == kPacPath && !url->has_credentials() && !url->fragment();
}

std::string make_own_pac_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(kPacPath) +
         "?lease=" + crypto::random_uuid();
}

SystemProxyJournal convert_legacy_journal(const LegacySystemProxyJournal& legacy) {
  SystemProxyJournal record{.version = 2, .pac_url = legacy.pac_url};
  for (const AutoProxyState& state : legacy.previous) {
    record.previous.push_back({.auto_proxy = state, .fields = std::nullopt});
  }
  return record;
}

}  // namespace pelmora::proxy
