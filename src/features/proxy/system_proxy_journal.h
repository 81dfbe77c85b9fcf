#pragma once

// The journal of a takeover of the user's proxy settings, and the lock that lets one actor at a
// time (a takeover, the recovery at start, another instance) read or change it and the settings
// it describes. The journal is on the disk before any setting changes, and goes only once every
// setting is back, so a crash at any moment leaves either nothing to undo or all that is needed.

#include <optional>
#include <string>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/platform/environment.h"
#include "core/platform/file_lock.h"
#include "features/proxy/system_proxy.h"

namespace pelmora::proxy {

/// Reason codes: short fixed texts for callers that decide by the kind of failure.
using Reason = std::string;
template <class T = void>
using Outcome = std::expected<T, Reason>;

inline constexpr std::string_view kBusy = "busy";
inline constexpr std::string_view kRecordFailed = "record_failed";
inline constexpr std::string_view kProbeFailed = "probe_failed";
inline constexpr std::string_view kForeignProxy = "foreign_proxy";
inline constexpr std::string_view kNoPermission = "no_permission";
inline constexpr std::string_view kRestoreFailed = "restore_failed";

inline constexpr std::string_view kJournalFile = "system-proxy-v2.json";
inline constexpr std::string_view kLegacyJournalFile = "system-proxy.json";
inline constexpr std::string_view kJournalLockFile = "system-proxy-v2.lock";
inline constexpr std::string_view kPacPath = "/pelmora-proxy.pac";

/// The folder ".pelmora" in the user's profile, where the journals lie; it is not created here.
Result<Path> pelmora_home_dir(const platform::Environment& environment);

class SystemProxyTakeover;

/// Holds the journal's lock, and the journal that its holder must still undo. When it goes, it
/// tries once more to undo what it still owes, then lets the lock go. Move-only; not shared.
class SystemProxyGuard {
 public:
  SystemProxyGuard(Path record_path, platform::FileLock lock)
      : record_path(std::move(record_path)), lock_(std::move(lock)) {}
  SystemProxyGuard(SystemProxyGuard&& other) noexcept;
  SystemProxyGuard& operator=(SystemProxyGuard&&) = delete;
  ~SystemProxyGuard();

  Path record_path;
  /// The journal that this holder must still undo; none when nothing is owed.
  std::optional<SystemProxyJournal> record;
  /// Whoever undoes the record when the guard goes; none for a guard that never owes one.
  SystemProxyTakeover* restorer = nullptr;

 private:
  platform::FileLock lock_;
};

/// Takes the lock in `folder`, creating the folder and the lock file. Never waits: "busy" when
/// someone holds it, "record_failed" for anything else.
Outcome<SystemProxyGuard> lock_system_proxy_records(const Path& folder);

/// The file's bytes, none when it does not exist.
Result<std::optional<std::string>> read_system_proxy_record_file(const Path& path);

/// The guard's journal: none, a valid journal, or why it cannot be used. A journal that cannot
/// be used is left where it is.
Result<std::optional<SystemProxyJournal>> load_system_proxy_record(const SystemProxyGuard& guard);

/// Replaces the journal through a new temporary file in its folder, flushed before the rename,
/// so a reader finds the old journal whole or the new one whole.
Result<> save_system_proxy_record(const SystemProxyGuard& guard, const SystemProxyJournal& record);

/// Deletes `path`; one that is gone already counts as deleted.
Result<> remove_system_proxy_record_file(const Path& path);

/// Removes the temporary files that a save cut short by a kill left beside the journal. Only the
/// guard's holder writes there, so while it is held every such file is abandoned.
void remove_abandoned_record_temporaries(const SystemProxyGuard& guard);

/// Whether `url` is a PAC URL that a takeover of this program installs: http, host 127.0.0.1, an
/// explicit port, the path "/pelmora-proxy.pac", no credentials and no fragment.
bool is_own_pac_url(std::string_view url);

/// "http://127.0.0.1:<port>/pelmora-proxy.pac?lease=<uuid>": unique for every takeover.
std::string make_own_pac_url(std::uint16_t port);

/// The journal of earlier versions as a journal of this one: its states, without raw values.
SystemProxyJournal convert_legacy_journal(const LegacySystemProxyJournal& legacy);

}  // namespace pelmora::proxy
