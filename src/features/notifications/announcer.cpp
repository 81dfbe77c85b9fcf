/*
 * Polls the service's announcement list and shows at most one system notification per poll. A poll
 * fetches the list, joins the ledger file with the keys handled in this run, lets
 * build_announcement_notice decide, then notifies and saves the ledger. primed_ and handled_ are
 * used without a lock, so poll must not be called from elsewhere while the thread runs.
 */
#include "features/notifications/announcer.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/json/json.h"
#include "core/net/blocking_http_client.h"
#include "core/store/files.h"

namespace pelmora::notifications {
namespace {

constexpr std::int64_t kRecentMs = 86'400'000;
// Bounds both the service's answer and the ledger read from disk.
constexpr std::size_t kMaxAnswerSize = 4 * 1024 * 1024;
/// The shared client's bound: a poll never hangs on the next one.
constexpr Duration kRequestTimeout = 30s;
constexpr std::string_view kLedgerName = "notified-announcements-v2.json";

// A date that does not parse counts as not recent. One in the future gives a negative age and
// counts as recent, and an age of exactly 86,400,000 ms still does.
bool is_recent(const AnnouncementItem& item, std::int64_t now) {
  const auto published = parse_rfc3339(trim(item.published_at));
  return published && now - unix_millis(*published) <= kRecentMs;
}

}  // namespace

// Keys go into new_keys even when their item is not shown, so the backlog of a first poll is
// recorded and stays quiet later. With three new items on a first poll, one of them from today,
// new_keys has three entries and the notice is the single-item form for that one.
AnnouncementNotice build_announcement_notice(const std::vector<AnnouncementItem>& items,
                                             const std::set<std::string>& handled, bool first_poll,
                                             std::int64_t now) {
  AnnouncementNotice notice;
  std::vector<const AnnouncementItem*> shown;
  for (const AnnouncementItem& item : items) {
    if (item.id.empty() || handled.contains(item.key())) continue;
    // Catches an item listed twice in one answer, which `handled` cannot, as it does not change
    // during the loop.
    if (std::ranges::find(notice.new_keys, item.key()) != notice.new_keys.end()) continue;
    notice.new_keys.push_back(item.key());
    if (!first_poll || is_recent(item, now)) shown.push_back(&item);
  }
  // The title stays unset, which is how the caller knows that there is nothing to show.
  if (shown.empty()) return notice;

  std::string label(trim(shown.front()->title));
  if (label.empty()) label = "新公告";
  notice.target_key = shown.front()->key();
  if (shown.size() == 1) {
    notice.title = "Pelmora 新公告";
    notice.body = std::move(label);
  } else {
    notice.title = "Pelmora 有 " + std::to_string(shown.size()) + " 条新公告";
    notice.body = label + " 等";
  }
  return notice;
}

Announcer::Announcer(AnnouncerOptions options, Notifier& notifier, NotificationLog& log,
                     const Clock& clock)
    : options_(std::move(options)), notifier_(notifier), log_(log), clock_(clock) {}

void Announcer::start() {
  // A second start does nothing while the thread exists; after stop has joined it, polling can
  // start anew.
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) {
    while (clock_.sleep_for(kInterval, stop)) poll();
  });
}

void Announcer::stop() {
  // Harmless when no thread was started, and on a second call, as when the destructor follows an
  // explicit stop. The request also reaches a fetch under way through its stop token; the join
  // then waits for the running poll to end.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void Announcer::poll() {
  const auto session = options_.session ? options_.session() : std::nullopt;
  if (!session) return;
  const auto answer = fetch(*session);
  if (!answer) return;
  // Set only once an answer has arrived, so failed fetches or a signed-out start do not use up the
  // first-poll rule.
  const bool first_poll = !std::exchange(primed_, true);

  std::vector<std::string> ledger = load_ledger();
  std::set<std::string> handled(ledger.begin(), ledger.end());
  // Told of in this run but not in the file, since a write failed or the file went: written
  // again, in the answer's order, so that a restart does not tell of them twice.
  std::vector<std::string> unrecorded;
  for (const AnnouncementItem& item : answer->items) {
    if (handled_.contains(item.key()) && !handled.contains(item.key()) &&
        std::ranges::find(unrecorded, item.key()) == unrecorded.end()) {
      unrecorded.push_back(item.key());
    }
  }
  // Must follow the loop above: merged any earlier, `handled` would contain every key of handled_
  // and unrecorded would stay empty.
  handled.insert(handled_.begin(), handled_.end());
  const std::int64_t now = std::max<std::int64_t>(0, unix_millis(clock_.now()));
  const AnnouncementNotice notice =
      build_announcement_notice(answer->items, handled, first_poll, now);
  if (notice.new_keys.empty() && unrecorded.empty()) return;
  // Tells before it records, so an exit between the two can repeat a notification but not lose
  // one.
  if (!notice.new_keys.empty()) tell(*answer, notice, first_poll);

  handled_.insert(notice.new_keys.begin(), notice.new_keys.end());
  // What the service still lists stays in the ledger, however long its list: only keys that it
  // has dropped give way to newer ones.
  std::set<std::string> listed;
  for (const AnnouncementItem& item : answer->items) listed.insert(item.key());
  ledger.insert(ledger.end(), unrecorded.begin(), unrecorded.end());
  ledger.insert(ledger.end(), notice.new_keys.begin(), notice.new_keys.end());
  // With 203 keys and a limit of 200 the surplus is 3, so up to three keys that are no longer
  // listed go. If only one such key exists, 202 stay. The comparison keeps the unsigned
  // subtraction from wrapping.
  std::size_t surplus = ledger.size() > kLedgerSize ? ledger.size() - kLedgerSize : 0;
  std::erase_if(ledger, [&](const std::string& key) {
    if (surplus == 0 || listed.contains(key)) return false;
    --surplus;
    return true;
  });
  save_ledger(ledger);
}

void Announcer::tell(const AnnouncementsBody& answer, const AnnouncementNotice& notice,
                     bool first_poll) {
  log_.append("公告轮询: 拉到 " + std::to_string(answer.items.size()) + " 条, 新 " +
              std::to_string(notice.new_keys.size()) +
              " 条, 首轮=" + (first_poll ? "true" : "false") + ", 这轮" +
              (notice.title ? "要弹一条" : "不弹(首轮里都是历史积压)"));
  if (notice.title) {
    notifier_.show_system_notification(
        *notice.title, notice.body, {NotificationTarget::Announcement{.key = notice.target_key}});
  }
}

// Every failure, from a bad address to unreadable JSON, ends as nullopt; poll then returns with
// its state untouched and the next interval tries again.
std::optional<AnnouncementsBody> Announcer::fetch(const ServiceSession& session) {
  auto url = net::Url::parse(session.origin + "/api/announcements");
  if (!url) return std::nullopt;
  net::Headers headers{{"authorization", "Bearer " + session.token}};
  headers.add(options_.client_identity);
  net::BlockingHttpClient client(options_.network);
  const auto response =
      client.fetch({.url = *url, .headers = headers, .limits = {.total = kRequestTimeout}},
                   kMaxAnswerSize, thread_.get_stop_token());
  if (!response || !response->ok()) return std::nullopt;
  return to_optional(json::parse<AnnouncementsBody>(response->body));
}

Path Announcer::ledger_path() const {
  return options_.data_folder / to_path(kLedgerName);
}

std::vector<std::string> Announcer::load_ledger() const {
  // Only a file is read: a pipe in its place would hold the poll, and the exit with it, until a
  // writer came. It counts as no ledger, and the next write puts a file in its place.
  std::error_code error;
  if (!std::filesystem::is_regular_file(ledger_path(), error)) return {};
  // An unreadable or malformed ledger counts as empty. Within this run handled_ still prevents
  // repeats.
  const auto text = read_file(ledger_path(), kMaxAnswerSize);
  if (!text) return {};
  const auto seen = json::parse<SeenFile>(*text);
  return seen ? seen->keys : std::vector<std::string>{};
}

// A failed write is only reported. The keys remain in handled_, so the next poll that still finds
// them listed sees them as unrecorded and writes again.
void Announcer::save_ledger(const std::vector<std::string>& keys) const {
  std::ignore = create_folders(options_.data_folder);
  if (auto written = write_file_atomic(ledger_path(), json::to_text(SeenFile{keys})); !written) {
    std::cerr << "[notify] 公告记账写入失败: " << written.error().message << std::endl;
  }
}

}  // namespace pelmora::notifications
