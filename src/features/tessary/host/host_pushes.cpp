// The pushes to the phones, each only where the phone may see the thread, and what the phone last
// said about being in the foreground, which decides its push notifications.

#include <algorithm>
#include <map>

#include "core/base/text.h"
#include "core/json/json.h"
#include "features/tessary/host/host_internal.h"

namespace pelmora::tessary::host {
namespace {

// Store records become message bodies here and go out to the phones whose directory still allows
// the thread. Approval, turn, artifact and ownership changes reach each such phone through
// push_to_peers, while timeline events also need a subscription and must follow the last sequence
// number handed to that peer. Events too large for one frame are shrunk once, before the loop over
// peers. The maps of phones, subscriptions and presence share mutex_, which is released before
// permission look-ups and sends.
Value turn_state_body(const TessaryOperationRecord& operation) {
  Object body{{"clientOperationId", operation.client_operation_id},
              {"operationId", operation.operation_id},
              {"threadId", operation.thread_id},
              {"state", operation.state},
              {"deliveryState", operation.delivery_state},
              {"effectState", operation.effect_state}};
  if (operation.codex_turn_id) body.emplace("codexTurnId", *operation.codex_turn_id);
  return Value(std::move(body));
}

/// The length in bytes of the longest text anywhere in `value`.
std::size_t longest_text(const Value& value) {
  if (const auto text = value.as_string()) return text->size();
  std::size_t longest = 0;
  if (const auto* elements = value.as_array()) {
    for (const auto& element : *elements) longest = std::max(longest, longest_text(element));
  } else if (const auto* members = value.as_object()) {
    for (const auto& [key, member] : *members) longest = std::max(longest, longest_text(member));
  }
  return longest;
}

/// `value` with every text longer than `cap` bytes cut between characters and ended in "…";
/// `cut` counts those texts.
Value capped(const Value& value, std::size_t cap, std::size_t& cut) {
  if (const auto text = value.as_string()) {
    if (text->size() <= cap) return value;
    ++cut;
    // The text is longer than cap, so the byte at cap exists. Stepping back while it is a UTF-8
    // continuation byte avoids splitting a character: "éé" is 4 bytes, and a cap of 3 moves end to
    // 2, giving "é…". The mark itself adds 3 bytes, so a result may exceed cap slightly.
    std::size_t end = cap;
    while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
    return Value(std::string(text->substr(0, end)) + "…");
  }
  if (const auto* elements = value.as_array()) {
    Array copies;
    copies.reserve(elements->size());
    for (const auto& element : *elements) copies.push_back(capped(element, cap, cut));
    return Value(std::move(copies));
  }
  if (const auto* members = value.as_object()) {
    Object copies;
    for (const auto& [key, member] : *members) copies.emplace(key, capped(member, cap, cut));
    return Value(std::move(copies));
  }
  return value;
}

}  // namespace

Value event_within(Value event, std::size_t room) {
  std::size_t bytes = json::to_text(event).size();
  auto* fields = event.as_object();
  auto* payload = fields ? event.find("payload") : nullptr;
  if (bytes <= room || !payload) return event;
  const std::size_t others = bytes - json::to_text(*payload).size();
  // When the fields outside the payload already fill the room, no cut of the payload could help,
  // so the event is returned as it is, still over the room.
  if (others >= room) return event;
  const Value whole = std::move(*payload);
  // Each round lowers the cap by the bytes still over, shared among the texts it cut.
  std::size_t cap = longest_text(whole);
  // Starting at 1 makes the first round charge the whole excess to the longest text.
  std::size_t cut = 1;
  Value fitted = whole;
  while (bytes > room && cap > 0) {
    // With 300 bytes over and one text cut, the step is 308; with 90 over and three cut, it is 38.
    // The extra 8 lowers the cap even when the division gives 0, so the loop ends at a cap of 0 at
    // the latest, where each text that is not empty is just "…".
    const std::size_t step = (bytes - room) / std::max<std::size_t>(cut, 1) + 8;
    cap = cap > step ? cap - step : 0;
    cut = 0;
    // Each round cuts the untouched payload, not the last result, so the marks do not pile up. The
    // size is measured again because JSON escaping and the marks make it differ from the estimate.
    fitted = capped(whole, cap, cut);
    bytes = others + json::to_text(fitted).size();
  }
  *payload = std::move(fitted);
  return event;
}

std::string cut_to_units(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const auto byte = static_cast<unsigned char>(text[end]);
    // The first byte of a UTF-8 character tells its length. Only 4-byte characters need a
    // surrogate pair, so they weigh 2 units and the others 1: with a limit of 3, "ab😀" is cut to
    // "ab", since the emoji would make 4.
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    const std::size_t weight = byte >= 0xF0 ? 2 : 1;
    if (units + weight > limit) break;
    units += weight;
    end += length;
  }
  // A sequence broken off at the end of the text can push end past its size, hence the minimum.
  return std::string(text.substr(0, std::min(end, text.size())));
}

Value approval_state_body(const TessaryApprovalRecord& approval) {
  const std::string summary =
      summary_or_default(approval.request["summary"].as_string().value_or(""));
  return Value(Object{{"approvalId", approval.approval_id},
                      {"operationId", approval.operation_id},
                      {"threadId", approval.thread_id},
                      {"state", approval.state},
                      {"summary", cut_to_units(summary, 512)},
                      {"expiresAt", approval.expires_at}});
}

std::string summary_or_default(std::string_view summary) {
  // Trimming only decides whether there is anything to show; a summary with content keeps its
  // outer spaces.
  return trim(summary).empty() ? std::string("当前工具请求确认操作") : std::string(summary);
}

Value ownership_body(const Value& ownership) {
  Object body{{"threadId", ownership["threadId"]},
              {"owner", ownership["owner"]},
              {"generation", ownership["generation"]}};
  // An empty reason is treated like a missing one and left out of the body.
  if (const auto reason = ownership["reasonCode"].as_string(); reason && !reason->empty()) {
    body.emplace("reasonCode", std::string(*reason));
  }
  return Value(std::move(body));
}

Result<> TessaryHost::presence(Request& request) {
  std::lock_guard lock(mutex_);
  // Each update replaces the peer's last one whole, so one without activeThreadId clears the
  // earlier thread. The time is the desktop's own, which makes the phone's clock irrelevant.
  presence_[request.peer] =
      Presence{request.device_id, optional_text(request.body(), "activeThreadId"),
               request.field("appState"), options_.now_ms()};
  return {};
}

bool TessaryHost::is_thread_visible(const std::string& phone_device_id,
                                    const std::string& thread_id, std::int64_t now_ms) const {
  std::lock_guard lock(mutex_);
  for (const auto& [peer, entry] : presence_) {
    // An update that lies ahead of the clock (the clock was put back) says nothing of now.
    const std::int64_t age = now_ms - entry.received_at;
    // The window includes its end: an update received at 10,000 counts until 130,000 and no longer
    // at 130,001. An update without an active thread matches no thread.
    if (entry.phone_device_id == phone_device_id && entry.app_state == "foreground" &&
        entry.active_thread_id == thread_id && age >= 0 && age <= kPresenceWindowMs) {
      return true;
    }
  }
  return false;
}

void TessaryHost::publish_timeline(const TessaryTimelineEvent& event) {
  struct Delivery {
    std::string peer;
    std::string type;
    Value body;
  };
  std::vector<Delivery> deliveries;
  // As a page would carry it: an event too large for one frame goes out with its longest texts
  // cut, so that the phone's sequence runs on.
  const auto event_value = event_within(json::to_value(event), kBodyRoom);
  std::map<std::string, bool> allowed_for_device;
  for (const auto& [peer, device] : known_peers()) {
    {
      // This first look skips peers without a subscription before the costlier permission check,
      // and the lock is dropped because that check asks the back end.
      std::lock_guard lock(mutex_);
      const auto subscribed = subscriptions_.find(peer);
      if (subscribed == subscriptions_.end() || !subscribed->second.contains(event.thread_id)) {
        continue;
      }
    }
    // A thread whose project was withdrawn goes quiet at once.
    auto [cached, fresh] = allowed_for_device.try_emplace(device, false);
    // Peers of the same phone share one look-up per event.
    if (fresh) cached->second = thread_allowed(device, event.thread_id);
    if (!cached->second) continue;
    std::lock_guard lock(mutex_);
    auto& position = subscriptions_[peer][event.thread_id];
    // At position 7 in the same epoch, event 8 is delivered, event 7 or lower is dropped as
    // already passed, and event 10 yields a gap with expected 8 and received 10. A gap leaves the
    // position alone, so event 11 would report one too. A different epoch is a gap whatever its
    // number, as its sequence cannot be compared.
    if (position.epoch != event.epoch || event.seq > position.seq + 1) {
      deliveries.push_back({peer, "sync.gap",
                            Value(Object{{"threadId", event.thread_id},
                                         {"epoch", event.epoch},
                                         {"expectedSeq", position.seq + 1},
                                         {"receivedSeq", event.seq}})});
    } else if (event.seq == position.seq + 1) {
      position.seq = event.seq;
      deliveries.push_back({peer, "timeline.event", event_value});
    }
  }
  // Sending waits until the loop is done, so mutex_ is not held while messages go out.
  for (auto& delivery : deliveries) std::ignore = send(delivery.peer, delivery.type, delivery.body);
}

void TessaryHost::publish_approval(const TessaryApprovalRecord& approval) {
  push_to_peers(approval.thread_id, "approval.state", approval_state_body(approval));
}

void TessaryHost::publish_turn_state(const TessaryOperationRecord& operation) {
  push_to_peers(operation.thread_id, "turn.state", turn_state_body(operation));
}

void TessaryHost::publish_artifact(const TessaryArtifactRecord& artifact) {
  push_to_peers(artifact.thread_id, "artifact.meta", json::to_value(artifact));
}

void TessaryHost::publish_ownership(const TessaryOwnershipRecord& ownership) {
  push_to_peers(ownership.thread_id, "ownership.state", ownership_body(json::to_value(ownership)));
}

// No subscription is needed here, so a phone hears of these changes even for a thread whose
// timeline it does not follow.
void TessaryHost::push_to_peers(const std::string& thread_id, std::string_view type,
                                const Value& body) {
  std::map<std::string, bool> allowed_for_device;
  for (const auto& [peer, device] : known_peers()) {
    auto [cached, fresh] = allowed_for_device.try_emplace(device, false);
    if (fresh) cached->second = thread_allowed(device, thread_id);
    if (cached->second) std::ignore = send(peer, type, body);
  }
}

bool TessaryHost::thread_allowed(const std::string& phone_device_id, const std::string& thread_id) {
  auto thread = visible_thread(phone_device_id, thread_id);
  // A failed look-up counts as not allowed, so a back-end error holds a push back instead of
  // letting it through.
  return thread && thread->has_value();
}

bool TessaryHost::approval_notice_allowed(const TessaryApprovalRecord& approval) {
  auto target = options_.invoke("tessary_notification_target",
                                Value(Object{{"operationId", approval.operation_id}}));
  // Without a target or a phone in it there is nobody to check, and the notice is held back.
  const auto device = target ? (*target)["phoneDeviceId"].as_string() : std::nullopt;
  return device && thread_allowed(std::string(*device), approval.thread_id);
}

// Callers get a copy, so they can loop over it and send without the lock; a peer that joins
// meanwhile is not in it.
std::vector<std::pair<std::string, std::string>> TessaryHost::known_peers() const {
  std::lock_guard lock(mutex_);
  return {phones_.begin(), phones_.end()};
}

}  // namespace pelmora::tessary::host
