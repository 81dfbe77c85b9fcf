/*
 * Decides how a received conversation relates to the local threads that were exchanged before. For
 * a registry thread that is still active, the current history is read, turned into events and
 * rebased onto the base events of the registry, so that both sides use comparable ids. The two
 * event graphs are then compared through their heads and ancestors, and the closest verdict wins.
 * An error on one thread ends the whole comparison.
 */
#include "features/transfer/comparison.h"

#include <algorithm>
#include <filesystem>

#include "core/store/sqlite.h"
#include "features/codex/sessions/state_db.h"
#include "features/transfer/step_error.h"

namespace pelmora::transfer {
namespace {

using chatpack::PortableEvent;

constexpr std::string_view kChanged = "电脑上的聊天记录刚刚发生变化，请重新导入。";

struct RolloutFacts {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type written;
  bool operator==(const RolloutFacts&) const = default;
};

Result<RolloutFacts> rollout_facts(const Path& rollout) {
  std::error_code error;
  RolloutFacts facts{std::filesystem::file_size(rollout, error), {}};
  // The time is read only after the size succeeded, since a successful second call would clear the
  // first error.
  if (!error) facts.written = std::filesystem::last_write_time(rollout, error);
  if (error) return fail(error);
  return facts;
}

// Two events with the same id must agree. A hash missing on either side is no conflict by itself;
// kind, payload and parents are compared in any case.
bool conflicts(const PortableEvent& stored, const PortableEvent& other) {
  return (!stored.content_hash.empty() && !other.content_hash.empty() &&
          stored.content_hash != other.content_hash) ||
         stored.kind != other.kind || stored.payload != other.payload ||
         stored.parent_event_ids != other.parent_event_ids;
}

// True for an empty list, which is how a local side without heads counts as contained in what was
// received.
bool all_in(const std::vector<std::string>& ids, const std::unordered_set<std::string>& set) {
  return std::ranges::all_of(ids, [&](const std::string& id) { return set.contains(id); });
}

Result<bool> is_active(const Path& codex_home, const std::string& thread_id) {
  auto database = sqlite::Database::open(codex::resolve_codex_state_db_path(codex_home),
                                         sqlite::Open::ReadOnly);
  if (!database) {
    return transfer_step_error("open_state_db", database.error().message,
                               "暂时无法读取本机聊天记录,请稍后重试。");
  }
  // EXISTS yields one row whether or not the thread is there, so an archived thread and an unknown
  // one both give 0, while no row at all is an error.
  auto rows = database->query<std::int64_t>(
      "SELECT EXISTS(SELECT 1 FROM threads WHERE id = ?1 AND archived = 0)", thread_id);
  if (!rows || rows->empty()) {
    return transfer_step_error("compare_active_thread", rows ? "no row" : rows.error().message,
                               "暂时无法比较电脑上的聊天记录，请稍后重试。");
  }
  return rows->front() != 0;
}

}  // namespace

std::unordered_set<std::string> history_ancestors(const std::vector<std::string>& heads,
                                                  const EventMap& events) {
  // Walks with its own stack instead of recursion, so long histories cannot exhaust the call
  // stack. The check against reached stops shared ancestors and cycles from being followed twice.
  // An id without an event still counts as reached, but leads no further.
  std::unordered_set<std::string> reached;
  std::vector<std::string> stack(heads.begin(), heads.end());
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    if (reached.contains(id)) continue;
    if (const auto event = events.find(id); event != events.end()) {
      for (const std::string& parent : event->second->parent_event_ids) stack.push_back(parent);
    }
    reached.insert(std::move(id));
  }
  return reached;
}

ThreadMatchVerdict compare_histories(std::string_view conversation_id,
                                     const std::vector<std::string>& local_heads,
                                     const std::vector<PortableEvent>& local_events,
                                     const chatpack::PortableConversation& conversation) {
  if (conversation_id != conversation.conversation_id) return ThreadMatchVerdict::Unrelated;
  // Holds pointers into both lists, which stay untouched during the call. For an id on both sides
  // the first event, the local one, is kept once the two are found to agree.
  EventMap events;
  for (const auto* list : {&local_events, &conversation.events}) {
    for (const PortableEvent& event : *list) {
      const auto [stored, fresh] = events.emplace(event.event_id, &event);
      if (!fresh && conflicts(*stored->second, event)) return ThreadMatchVerdict::Unrelated;
    }
  }
  const std::unordered_set<std::string> received_heads(conversation.heads.begin(),
                                                       conversation.heads.end());
  // A quick answer for equal heads. Heads b, b against b differ in number and are settled by the
  // ancestors below.
  if (local_heads.size() == conversation.heads.size() && all_in(local_heads, received_heads)) {
    return ThreadMatchVerdict::SameHeads;
  }
  const auto local = history_ancestors(local_heads, events);
  const auto received = history_ancestors(conversation.heads, events);
  if (all_in(local_heads, received)) {
    // Each side holding the other's heads is one history: heads named twice, or a head that
    // another head follows, bring nothing new.
    return all_in(conversation.heads, local) ? ThreadMatchVerdict::SameHeads
                                             : ThreadMatchVerdict::IncomingAhead;
  }
  if (all_in(conversation.heads, local)) return ThreadMatchVerdict::LocalAhead;
  const bool common =
      std::ranges::any_of(local, [&](const std::string& id) { return received.contains(id); });
  return common ? ThreadMatchVerdict::Diverged : ThreadMatchVerdict::Unrelated;
}

Result<ActiveThreadMatch> compare_active_thread(const Path& codex_home,
                                                const TransferRegistry& registry,
                                                const chatpack::PortableConversation& conversation,
                                                const HistoryReader& read_history) {
  ActiveThreadMatch best;
  // The registry's map is ordered by thread id already.
  for (const auto& [thread_id, entry] : registry.threads) {
    if (!TRY(is_active(codex_home, thread_id))) continue;
    const ThreadRow row = TRY(query_thread(codex_home, thread_id));
    const Path rollout = to_path(row.rollout_path);
    // Size and write time are taken before and after the history is read, so a verdict is not
    // based on a rollout that was growing meanwhile.
    const auto before = rollout_facts(rollout);
    if (!before) {
      return transfer_step_error("compare_metadata", before.error().message,
                                 "暂时无法读取电脑上的聊天记录，请稍后重试。");
    }
    const std::string branch = branch_id(entry.conversation_id, thread_id);
    auto snapshot = build_thread_snapshot(
        read_history(row), {entry.conversation_id, branch, registry.device_id, thread_id});
    // If the thread no longer begins with its base, the exchanged ids do not describe it, so the
    // graphs are not consulted and the verdict is Unrelated.
    const auto rebased = rebase_thread_events(std::move(snapshot.events), &entry, branch);
    const auto after = rollout_facts(rollout);
    if (!after) return transfer_step_error("compare_recheck", after.error().message, kChanged);
    if (*after != *before) return fail(std::string(kChanged));

    const ThreadMatchVerdict verdict =
        rebased.continues_base
            ? compare_histories(entry.conversation_id, thread_heads(rebased.events), rebased.events,
                                conversation)
            : ThreadMatchVerdict::Unrelated;
    // The first active thread is taken even when Unrelated, as it could not beat the initial
    // verdict. After that the strict comparison keeps the earlier thread id among equals.
    if (!best.thread_id || verdict < best.verdict) best = {verdict, thread_id};
  }
  return best;
}

}  // namespace pelmora::transfer
