#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/paths.h"
#include "core/json/record.h"
#include "core/net/headers.h"
#include "core/net/network_access.h"
#include "features/notifications/notification_log.h"
#include "features/notifications/notifier.h"

namespace pelmora::notifications {

/// One of the service's announcements, as "/api/announcements" lists them.
struct AnnouncementItem {
  std::string id;
  std::string title;
  /// RFC 3339.
  std::string published_at;

  /// "{id}:{publishedAt}": an announcement that is published again is new again.
  std::string key() const { return id + ":" + published_at; }

  static constexpr auto json = record("AnnouncementItem", field("id", &AnnouncementItem::id),
                                      field("title", &AnnouncementItem::title),
                                      field("publishedAt", &AnnouncementItem::published_at))
                                   .defaulted();
};

struct AnnouncementsBody {
  std::vector<AnnouncementItem> items;

  static constexpr auto json =
      record("AnnouncementsBody", field("items", &AnnouncementsBody::items)).defaulted();
};

/// "notified-announcements-v2.json": the announcements already handled, oldest first.
struct SeenFile {
  std::vector<std::string> keys;

  static constexpr auto json = record("SeenFile", field("keys", &SeenFile::keys)).defaulted();
};

/// What a poll decided: the keys it handled, and the notification to show, if any.
struct AnnouncementNotice {
  std::vector<std::string> new_keys;
  std::optional<std::string> title;
  std::string body;
  /// The announcement that a click leads to.
  std::optional<std::string> target_key;
};

/// Decides one poll. `first_poll` counts only what was published in the last 24 hours; `now` is
/// milliseconds since the Unix epoch.
AnnouncementNotice build_announcement_notice(const std::vector<AnnouncementItem>& items,
                                             const std::set<std::string>& handled, bool first_poll,
                                             std::int64_t now);

/// The user's session and the service's origin, while the user is signed in.
struct ServiceSession {
  std::string token;
  std::string origin;
};

struct AnnouncerOptions {
  Path data_folder;
  net::NetworkAccess network;
  net::Headers client_identity;
  /// None while nobody is signed in; then a poll asks nothing.
  std::function<std::optional<ServiceSession>()> session;
};

/// Tells the user of the service's new announcements by system notification, once each, also
/// across restarts. Polls every minute on a thread of its own from `start` until `stop`.
class Announcer {
 public:
  static constexpr Duration kInterval = 60s;
  /// How many handled keys the ledger keeps beyond those that the service still lists.
  static constexpr std::size_t kLedgerSize = 200;

  Announcer(AnnouncerOptions options, Notifier& notifier, NotificationLog& log, const Clock& clock);
  ~Announcer() { stop(); }

  /// Starts polling, once; the first poll comes after one interval.
  void start();
  void stop();

  /// One poll, as the thread makes it.
  void poll();

 private:
  std::optional<AnnouncementsBody> fetch(const ServiceSession& session);
  /// Logs a poll that found something new, and shows what it is to show.
  void tell(const AnnouncementsBody& answer, const AnnouncementNotice& notice, bool first_poll);
  std::vector<std::string> load_ledger() const;
  void save_ledger(const std::vector<std::string>& keys) const;
  Path ledger_path() const;

  const AnnouncerOptions options_;
  Notifier& notifier_;
  NotificationLog& log_;
  const Clock& clock_;
  /// Whether a poll has read the service's answer in this run.
  bool primed_ = false;
  /// Handled in this run, so that a ledger that cannot be written notifies nothing twice.
  std::set<std::string> handled_;
  std::jthread thread_;
};

}  // namespace pelmora::notifications
