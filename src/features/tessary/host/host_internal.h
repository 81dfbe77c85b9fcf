#pragma once

// What the host's request handlers and its pushes share: one request as it is handled, how a
// message's fields are read, and the bodies that both answers and pushes carry.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "features/codex/sessions/codex_threads.h"
#include "features/p2p/control_frame.h"
#include "features/tessary/host/host.h"
#include "features/tessary/host/protocol.h"
#include "features/tessary/records.h"

namespace pelmora::tessary::host {

using json::Array;
using json::Object;
using json::Value;

inline std::string text_of(const json::Value& value, std::string_view key) {
  return std::string(value[key].as_string().value_or(""));
}
inline std::optional<std::string> optional_text(const json::Value& value, std::string_view key) {
  if (const auto text = value[key].as_string()) return std::string(*text);
  return std::nullopt;
}
inline const AllowedProject* find_project(const std::vector<AllowedProject>& projects,
                                          std::string_view id) {
  for (const auto& project : projects) {
    if (project.id == id) return &project;
  }
  return nullptr;
}
inline bool allowed(const std::vector<AllowedProject>& projects, std::string_view id) {
  return find_project(projects, id) != nullptr;
}
/// Whether the back end refused a Codex thread that lies outside the allowed projects (or is no
/// thread of the user's at all): the phone is told that it cannot reach it, not to try again.
inline bool codex_thread_refused(const Error& error) {
  return error.message == codex::kCodexThreadInaccessible;
}

/// The longest prefix of `text` that has at most `limit` UTF-16 code units, cut between
/// characters.
std::string cut_to_units(std::string_view text, std::size_t limit);
/// What a message's body may take of one frame of the link, with room for its envelope.
inline constexpr std::size_t kBodyRoom = p2p::kControlFrameLimit - 4096;
/// A timeline event whose JSON takes at most `room` bytes: the longest texts of its payload are
/// cut, each ending in "…", as one turn's diff of a large file can outgrow what one frame of the
/// link carries. The event's own fields stay whole.
json::Value event_within(json::Value event, std::size_t room);
/// An approval's summary, or the general one when it has none.
std::string summary_or_default(std::string_view summary);
/// "approval.state" for an approval, its summary cut to what the protocol carries.
json::Value approval_state_body(const TessaryApprovalRecord& approval);
/// "ownership.state" for a thread's owner as the store gives it.
json::Value ownership_body(const json::Value& ownership);

struct TessaryHost::Request {
  std::string peer;
  Message message;
  std::string device_id;

  const json::Value& body() const { return message.body; }
  std::string field(std::string_view key) const { return text_of(message.body, key); }
};

}  // namespace pelmora::tessary::host
