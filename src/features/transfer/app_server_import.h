#pragma once

// Puts a verified conversation into the local Codex through Codex's own app-server: the
// conversation becomes a one-session history of an external agent in a temporary home, the
// app-server detects and imports it, and the new thread is read back and checked. Nothing of
// Codex's files is written here. Blocking; nothing is shared between two calls.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/platform/environment.h"
#include "features/chatpack/records.h"

namespace pelmora::transfer {

/// One message of the session history that the app-server imports.
struct SessionMessage {
  /// "user" or "assistant".
  std::string role;
  std::string content;

  bool operator==(const SessionMessage&) const = default;
};

/// The member under which an event that is not a plain message keeps its kind and payload.
inline constexpr std::string_view kTransferEventMember = "$pelmoraChatTransferEventV1";

/// A payload that is exactly {"text": <text>} is a message of its own, none when the text is
/// blank; anything else is an assistant message that carries the event's kind and payload as JSON.
std::optional<SessionMessage> chat_transfer_event_to_codex_item(
    const chatpack::PortableEvent& event);

/// The messages of the session history, one place for each of `events` (none where an event gives
/// none), as `chat_transfer_event_to_codex_item` makes them; but a user's message in the carried
/// form (one with a picture, say) that would come before the history's first message of the user's
/// is written as the user's. Codex's import drops the assistant's messages before the user's first,
/// and a history that has none of the user's altogether.
std::vector<std::optional<SessionMessage>> chat_transfer_session_messages(
    const std::vector<chatpack::PortableEvent>& events);

/// Whether the answer to "thread/read" holds every message of `conversation`: each one's content
/// a part of the texts under "/result/thread/turns", taken depth first and joined by line feeds.
bool thread_holds_every_message(const json::Value& thread_read,
                                const chatpack::PortableConversation& conversation);

struct AppServerImport {
  Path executable;
  Path codex_home;
  /// This program's environment; the child gets it with its own homes set.
  platform::Environment environment;
  /// Where the temporary home is made.
  Path temp_parent;
  /// For each message awaited from the app-server.
  std::chrono::milliseconds reply_timeout = std::chrono::seconds(30);
};

/// Imports `conversation` as a new thread bound to `work_dir` and, when given, `project_id`, and
/// gives the new thread's id. A thread that cannot be read back whole is deleted again.
Result<std::string> import_with_session_adapter(const AppServerImport& server,
                                                const chatpack::PortableConversation& conversation,
                                                std::string_view work_dir,
                                                const std::optional<std::string>& project_id);

/// Deletes a thread through an app-server of its own. The failure texts are for the log.
Result<> rollback_imported_thread(const AppServerImport& server, std::string_view thread_id);

}  // namespace pelmora::transfer
