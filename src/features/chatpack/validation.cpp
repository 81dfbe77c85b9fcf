/*
 * Checks a conversation against itself and refuses it at its first broken rule.
 * validate_conversation takes the events one by one while it builds an index from id to event; the
 * cycle, parent, head and reachability checks then work on that index. The index holds views and
 * pointers into the conversation's own events, so these must stay unchanged while it is in use.
 */
#include "features/chatpack/validation.h"

#include <unordered_map>
#include <unordered_set>

#include "core/base/text.h"
#include "features/chatpack/hashes.h"

namespace pelmora::chatpack {
namespace {

using EventIndex = std::unordered_map<std::string_view, const PortableEvent*>;

// Depth-first along parent links with a stack of our own, since a chain is as long as the
// conversation. An event that names itself as a parent is a cycle too.
bool has_cycle(const EventIndex& index) {
  // An id with no mark has not been visited. Meeting OnPath again closes a cycle; meeting Finished
  // means that two events share an ancestor, which is allowed.
  enum class Mark { OnPath, Finished };
  std::unordered_map<std::string_view, Mark> marks;
  marks.reserve(index.size());
  struct Frame {
    const PortableEvent* event;
    std::size_t next_parent;
  };
  std::vector<Frame> path;
  for (const auto& [start_id, start] : index) {
    // The path is empty between starts, so an id marked by now is Finished and needs no second
    // walk.
    if (marks.contains(start_id)) continue;
    marks.emplace(start_id, Mark::OnPath);
    path.push_back({start, 0});
    while (!path.empty()) {
      // The push below can move the frames, so this reference is taken anew on each turn and not
      // used after the push.
      Frame& top = path.back();
      if (top.next_parent == top.event->parent_event_ids.size()) {
        marks[top.event->event_id] = Mark::Finished;
        path.pop_back();
        continue;
      }
      const std::string& parent_id = top.event->parent_event_ids[top.next_parent++];
      const auto parent = index.find(parent_id);
      if (parent == index.end()) continue;  // Refused later as an invalid parent.
      const auto [mark, fresh] = marks.emplace(parent->first, Mark::OnPath);
      if (!fresh) {
        if (mark->second == Mark::OnPath) return true;
        continue;
      }
      path.push_back({parent->second, 0});
    }
  }
  return false;
}

// Counts distinct indexed events: repeated heads and shared ancestors count once, unknown ids not
// at all.
std::size_t reachable_count(const EventIndex& index, const std::vector<std::string>& heads) {
  std::unordered_set<std::string_view> reached;
  std::vector<std::string_view> stack(heads.begin(), heads.end());
  while (!stack.empty()) {
    const std::string_view id = stack.back();
    stack.pop_back();
    const auto event = index.find(id);
    if (event == index.end() || !reached.insert(event->first).second) continue;
    for (const std::string& parent : event->second->parent_event_ids) stack.push_back(parent);
  }
  return reached.size();
}

}  // namespace

// Looks at the names of the top-level members alone: {"native": null} counts, the same member
// deeper down does not.
bool carries_native_content(const json::Value& payload) {
  const json::Object* members = payload.as_object();
  return members && (members->contains("native") || members->contains("contentBlocks"));
}

PackageResult<> validate_conversation(const PortableConversation& conversation) {
  if (conversation.format != kFormat || conversation.format_version != kFormatVersion) {
    return refuse("unsupported chat transfer format");
  }
  if (trim(conversation.conversation_id).empty()) return refuse("conversation id is missing");
  if (conversation.events.empty() || conversation.heads.empty()) {
    return refuse("conversation has no events or heads");
  }

  EventIndex index;
  index.reserve(conversation.events.size());
  bool native_content = false;
  for (const PortableEvent& event : conversation.events) {
    if (trim(event.kind).empty()) return refuse("conversation contains an unsupported event kind");
    native_content = native_content || carries_native_content(event.payload);
    if (event.conversation_id != conversation.conversation_id) {
      return refuse("event belongs to another conversation");
    }
    if (event_content_hash(event.payload) != event.content_hash) {
      return refuse("event content hash mismatch");
    }
    // The first event keeps its place when an id repeats. Both hashes have been checked against
    // their payloads by now, so equal hashes mean repeated content and different ones mean two
    // contents under one id.
    const auto [earlier, fresh] = index.emplace(event.event_id, &event);
    if (!fresh) {
      return refuse(earlier->second->content_hash == event.content_hash ? "duplicate event id"
                                                                        : "event id collision");
    }
  }

  if (has_cycle(index)) return refuse("event graph contains a cycle");
  for (const PortableEvent& event : conversation.events) {
    for (const std::string& parent : event.parent_event_ids) {
      if (parent == event.event_id || !index.contains(parent))
        return refuse("invalid event parent");
    }
  }
  for (const std::string& head : conversation.heads) {
    if (!index.contains(head)) return refuse("conversation head does not exist");
  }
  // Ids are unique by now and the count takes in indexed events alone, so equal numbers mean that
  // every event was reached.
  if (reachable_count(index, conversation.heads) != index.size()) {
    return refuse("conversation contains events outside its declared heads");
  }
  // The rule runs one way: a view-only conversation without native content passes.
  if (native_content && conversation.compatibility != Compatibility::ViewOnly) {
    return refuse("conversation compatibility is inconsistent with its events");
  }
  if (snapshot_id(conversation.conversation_id, conversation.events, conversation.blobs) !=
      conversation.snapshot_id) {
    return refuse("snapshot hash mismatch");
  }
  return {};
}

}  // namespace pelmora::chatpack
