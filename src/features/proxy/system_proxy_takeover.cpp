#include "features/proxy/system_proxy_takeover.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/base/log.h"
#include "core/json/json.h"
#include "core/net/url.h"
#include "core/platform/internet_settings.h"

namespace pelmora::proxy {
namespace {

constexpr std::string_view kTag = "system-proxy";
constexpr auto kLegacyProbeTimeout = std::chrono::milliseconds(200);

Outcome<> failed(std::string_view reason) {
  return std::unexpected(Reason(reason));
}

/// Whether `current` is as `saved` left it. Raw values count only where they were saved, and
/// whether another mechanism is on does not count at all: that is not ours to restore.
bool matches_saved(const SystemProxySnapshot& current, const SystemProxySnapshot& saved) {
  return current.auto_proxy == saved.auto_proxy &&
         (!saved.fields || current.fields == saved.fields);
}

enum class PortState { Refused, Other };

/// Whether a proxy of an earlier version still listens on `port`. Anything but a refusal,
/// a timeout included, counts as maybe.
PortState probe_loopback_port(std::uint16_t port) {
  namespace asio = boost::asio;
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  boost::system::error_code result = asio::error::would_block;
  socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port},
                       [&](const boost::system::error_code& error) { result = error; });
  context.run_for(kLegacyProbeTimeout);
  return result == asio::error::connection_refused ? PortState::Refused : PortState::Other;
}

}  // namespace

SystemProxyGuard::SystemProxyGuard(SystemProxyGuard&& other) noexcept
    : record_path(std::move(other.record_path)),
      record(std::exchange(other.record, std::nullopt)),
      restorer(std::exchange(other.restorer, nullptr)),
      lock_(std::move(other.lock_)) {}

SystemProxyGuard::~SystemProxyGuard() {
  // One more try for what is still owed; what fails stays in the journal for the next start.
  if (record && restorer != nullptr) restorer->restore(*this);
}

Result<std::vector<SystemProxySnapshot>> SystemProxySettings::list() {
  return list_system_proxy_snapshots(environment_);
}

Result<SystemProxySnapshot> SystemProxySettings::read(std::string_view scope) {
  return read_system_proxy_settings(scope, environment_);
}

Result<> SystemProxySettings::write(const SystemProxySnapshot& expected,
                                    const SystemProxySnapshot& wanted) {
  return restore_system_proxy_settings(expected, wanted, environment_);
}

Result<> SystemProxySettings::announce() {
  return platform::announce_internet_settings_change();
}

SystemProxyTakeover::SystemProxyTakeover(platform::Environment environment,
                                         ProxySettingsAccess& settings, Preflight preflight)
    : environment_(std::move(environment)), settings_(settings), preflight_(std::move(preflight)) {}

Result<Path> SystemProxyTakeover::record_folder() const {
  return pelmora_home_dir(environment_);
}

Outcome<SystemProxyGuard> SystemProxyTakeover::take_over(
    std::uint16_t port, const std::optional<Reason>& acknowledged) {
  if (const auto preflight = preflight_(); preflight && acknowledged != preflight->reason) {
    return std::unexpected(preflight->reason);
  }
  const auto folder = record_folder();
  if (!folder) return std::unexpected(Reason(kRecordFailed));
  auto guard = lock_system_proxy_records(*folder);
  if (!guard) return std::unexpected(guard.error());
  guard->restorer = this;
  if (auto recovered = recover_pending(*guard); !recovered) {
    return std::unexpected(recovered.error());
  }
  return apply(std::move(*guard), port, acknowledged == kForeignProxy);
}

Outcome<SystemProxyGuard> SystemProxyTakeover::apply(SystemProxyGuard guard, std::uint16_t port,
                                                     bool foreign_ok) {
  const std::string pac_url = make_own_pac_url(port);
  const auto snapshots = settings_.list();
  if (!snapshots) {
    log(kTag, "snapshot failed: {}", snapshots.error().message);
    return std::unexpected(Reason(kProbeFailed));
  }
  if (snapshots->empty()) return std::unexpected(Reason(kProbeFailed));
  if (!foreign_ok && std::ranges::any_of(*snapshots, [](const SystemProxySnapshot& snapshot) {
        return snapshot.foreign_enabled || snapshot.auto_proxy.enabled;
      })) {
    return std::unexpected(Reason(kForeignProxy));
  }

  const SystemProxyJournal journal{.version = 2, .pac_url = pac_url, .previous = *snapshots};
  if (auto saved = save_system_proxy_record(guard, journal); !saved) {
    log(kTag, "journal save failed: {}", saved.error().message);
    return std::unexpected(Reason(kRecordFailed));
  }
  for (const SystemProxySnapshot& saved : *snapshots) {
    const SystemProxySnapshot wanted{.auto_proxy = {saved.auto_proxy.service, pac_url, true},
                                     .fields = std::nullopt,
                                     .foreign_enabled = foreign_ok && saved.foreign_enabled};
    Result<> applied = settings_.write(saved, wanted);
    if (applied) {
      const auto back = settings_.read(saved.auto_proxy.service);
      if (!back) {
        applied = std::unexpected(back.error());
      } else if (!back->auto_proxy.enabled ||
                 back->auto_proxy.service != saved.auto_proxy.service ||
                 back->auto_proxy.url != pac_url || (!foreign_ok && back->foreign_enabled)) {
        applied = fail("系统代理写入未生效");
      }
    }
    if (!applied) {
      log(kTag, "apply failed: {}", applied.error().message);
      // Either way the guard goes without a record: a journal that could not be undone stays
      // on the disk for the recovery.
      if (restore_snapshot(guard, journal)) return std::unexpected(Reason(kNoPermission));
      return std::unexpected(Reason(kRestoreFailed));
    }
  }
  guard.record = journal;
  return guard;
}

bool SystemProxyTakeover::restore(SystemProxyGuard& guard) {
  if (!guard.record) return true;
  if (auto restored = restore_snapshot(guard, *guard.record); !restored) {
    log(kTag, "recovery pending: {}", restored.error().message);
    return false;
  }
  guard.record.reset();
  return true;
}

Result<> SystemProxyTakeover::restore_snapshot(const SystemProxyGuard& guard,
                                               const SystemProxyJournal& record) {
  bool complete = true;
  for (const SystemProxySnapshot& saved : record.previous) {
    const auto restored = [&]() -> Result<> {
      const SystemProxySnapshot current = TRY(settings_.read(saved.auto_proxy.service));
      if (matches_saved(current, saved)) return {};
      // Someone else changed the setting since the takeover: it is theirs now.
      if (record.pac_url.empty() || current.auto_proxy.url != record.pac_url) return {};
      TRY(settings_.write(current, saved));
      if (!matches_saved(TRY(settings_.read(saved.auto_proxy.service)), saved)) {
        return fail("系统代理恢复回读不一致");
      }
      return {};
    }();
    if (!restored) {
      log(kTag, "restore service failed: {}", restored.error().message);
      complete = false;
    }
  }
  if (!settings_.announce()) {
    log(kTag, "refresh failed: 无法刷新系统代理");
    complete = false;
  }
  if (!complete) return fail("系统代理尚未完全恢复，已保留恢复记录");
  return remove_system_proxy_record_file(guard.record_path);
}

Outcome<> SystemProxyTakeover::recover_pending(SystemProxyGuard& guard) {
  const auto current = load_system_proxy_record(guard);
  if (!current) return failed(kRecordFailed);
  if (*current && !restore_snapshot(guard, **current)) return failed(kRestoreFailed);

  const Path legacy_path = guard.record_path.parent_path() / kLegacyJournalFile;
  const auto bytes = read_system_proxy_record_file(legacy_path);
  if (!bytes) return failed(kRecordFailed);
  if (!*bytes) return {};
  const auto legacy = json::parse<LegacySystemProxyJournal>(**bytes);
  if (!legacy || !is_own_pac_url(legacy->pac_url) || legacy->previous.empty()) {
    return failed(kRecordFailed);
  }
  const auto port = net::Url::parse(legacy->pac_url)->port();
  // The earlier version's proxy may still run, and then the settings are its own.
  if (probe_loopback_port(*port) != PortState::Refused) return failed(kBusy);

  const SystemProxyJournal converted = convert_legacy_journal(*legacy);
  if (!save_system_proxy_record(guard, converted)) return failed(kRecordFailed);
  if (!restore_snapshot(guard, converted)) return failed(kRestoreFailed);
  if (!remove_system_proxy_record_file(legacy_path)) return failed(kRecordFailed);
  return {};
}

void SystemProxyTakeover::recover_at_startup() {
  const Outcome<> outcome = [&]() -> Outcome<> {
    const auto folder = record_folder();
    if (!folder) return failed(kRecordFailed);
    auto guard = lock_system_proxy_records(*folder);
    if (!guard) return std::unexpected(guard.error());
    remove_abandoned_record_temporaries(*guard);
    return recover_pending(*guard);
  }();
  if (!outcome && outcome.error() != kBusy) log(kTag, "startup recovery: {}", outcome.error());
}

}  // namespace pelmora::proxy
