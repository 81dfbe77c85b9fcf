#pragma once

// The takeover of the user's proxy settings for the forward proxy, and their return. Three rules
// hold throughout: the journal is on the disk before any setting changes and goes only once every
// setting is back; every write is conditional on the settings being what we last saw, and is read
// back; a setting that someone else changed since the takeover is left alone.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/platform/environment.h"
#include "features/proxy/locale_preflight.h"
#include "features/proxy/system_proxy.h"
#include "features/proxy/system_proxy_journal.h"

namespace pelmora::proxy {

/// The user's proxy settings, as a takeover reads and writes them. Tests put a wrapper around the
/// system's to stop at a step.
class ProxySettingsAccess {
 public:
  virtual ~ProxySettingsAccess() = default;
  /// Every scope: always one.
  virtual Result<std::vector<SystemProxySnapshot>> list() = 0;
  virtual Result<SystemProxySnapshot> read(std::string_view scope) = 0;
  /// Writes `wanted`'s automatic configuration if the settings still equal `expected`, then
  /// tells the programs that read them.
  virtual Result<> write(const SystemProxySnapshot& expected,
                         const SystemProxySnapshot& wanted) = 0;
  /// Tells the programs that read the settings that they changed.
  virtual Result<> announce() = 0;
};

/// The system's settings: the registry on Windows, the settings file on Linux.
class SystemProxySettings final : public ProxySettingsAccess {
 public:
  explicit SystemProxySettings(platform::Environment environment)
      : environment_(std::move(environment)) {}

  Result<std::vector<SystemProxySnapshot>> list() override;
  Result<SystemProxySnapshot> read(std::string_view scope) override;
  Result<> write(const SystemProxySnapshot& expected, const SystemProxySnapshot& wanted) override;
  Result<> announce() override;

 private:
  const platform::Environment environment_;
};

/// Takes over and restores the settings. The journal's lock serialises every actor, in this
/// process and in others; none waits, and the one that comes second gets "busy". Thread-safe.
class SystemProxyTakeover {
 public:
  /// The preflight's verdict, none when clear. Blocking, perhaps for seconds.
  using Preflight = std::function<std::optional<LocalePreflight>()>;

  SystemProxyTakeover(platform::Environment environment, ProxySettingsAccess& settings,
                      Preflight preflight);

  /// Points the settings at "http://127.0.0.1:<port>/pelmora-proxy.pac?lease=…" and returns the
  /// guard that holds the journal and the lock, or a reason code: the preflight's verdict unless
  /// `acknowledged` names it, "busy", "record_failed", "probe_failed", "foreign_proxy",
  /// "no_permission" (nothing changed) or "restore_failed" (the journal stays for recovery).
  Outcome<SystemProxyGuard> take_over(std::uint16_t port,
                                      const std::optional<Reason>& acknowledged);

  /// Puts the settings of the guard's journal back. True when the guard owes nothing any more.
  bool restore(SystemProxyGuard& guard);

  /// Puts `record`'s settings back where they are still ours, then deletes the journal. A scope
  /// that failed keeps the journal for a later attempt.
  Result<> restore_snapshot(const SystemProxyGuard& guard, const SystemProxyJournal& record);

  /// Undoes whatever journal, of this version or an earlier one, a previous run left.
  Outcome<> recover_pending(SystemProxyGuard& guard);

  /// The recovery at program start: takes the lock, recovers, lets it go. Logs any reason but
  /// "busy", for which the holder is responsible.
  void recover_at_startup();

 private:
  Result<Path> record_folder() const;
  Outcome<SystemProxyGuard> apply(SystemProxyGuard guard, std::uint16_t port, bool foreign_ok);

  const platform::Environment environment_;
  ProxySettingsAccess& settings_;
  const Preflight preflight_;
};

}  // namespace pelmora::proxy
