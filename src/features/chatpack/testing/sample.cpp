/*
 * Builds conversations with fixed ids and times for tests, so equal arguments give equal records.
 * Events are made one by one with their content hash, linked into a chain, and sealed at the end
 * with a snapshot id computed over the whole.
 */
#include "features/chatpack/testing/sample.h"

#include "features/chatpack/hashes.h"

namespace pelmora::chatpack::testing {

PortableEvent sample_event(std::string_view conversation_id, std::string event_id,
                           std::vector<std::string> parents, json::Value payload) {
  PortableEvent event{.event_id = std::move(event_id),
                      .conversation_id = std::string(conversation_id),
                      .branch_id = "branch_main",
                      .parent_event_ids = std::move(parents),
                      .sequence = 1,
                      .created_at = "2026-01-02T03:04:05.678+00:00",
                      .kind = "user.message",
                      .payload = std::move(payload),
                      .origin = {.device_id = "desktop_1", .native_thread_id = "thread-1"}};
  // Hashes the event's own payload, because the parameter has been moved from by now.
  event.content_hash = event_content_hash(event.payload);
  return event;
}

// A count of 3 gives evt_0 to evt_2 with sequences 1 to 3, each but the first naming the one
// before as parent, and evt_2 as the only head. Zero gives no events and no heads.
PortableConversation sample_conversation(std::size_t count) {
  PortableConversation conversation{
      .format = std::string(kFormat),
      .format_version = kFormatVersion,
      .conversation_id = "conv_1",
      .title = "Fix the build",
      .compatibility = Compatibility::LosslessConverted,
      .source = {.device_id = "desktop_1", .kind = "desktop", .platform = "windows"},
      .created_at = "2026-01-02T03:04:05+00:00"};
  conversation.events.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::string> parents;
    if (i > 0) parents.push_back("evt_" + std::to_string(i - 1));
    auto event =
        sample_event(conversation.conversation_id, "evt_" + std::to_string(i), std::move(parents),
                     json::Object{{"text", "message " + std::to_string(i)}});
    event.sequence = i + 1;
    conversation.events.push_back(std::move(event));
  }
  if (count > 0) conversation.heads = {conversation.events.back().event_id};
  reseal(conversation);
  return conversation;
}

// Call it again after changing the conversation id, events or blobs. It does not renew the events'
// content hashes, so a changed payload needs its own hash first.
void reseal(PortableConversation& conversation) {
  conversation.snapshot_id =
      snapshot_id(conversation.conversation_id, conversation.events, conversation.blobs);
}

}  // namespace pelmora::chatpack::testing
