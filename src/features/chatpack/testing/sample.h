#pragma once

#include <string>

#include "features/chatpack/records.h"

namespace pelmora::chatpack::testing {

/// A valid conversation of `count` events in one chain, with sound hashes and snapshot id.
PortableConversation sample_conversation(std::size_t count = 2);

/// An event of `conversation_id` with its content hash.
PortableEvent sample_event(std::string_view conversation_id, std::string event_id,
                           std::vector<std::string> parents, json::Value payload);

/// Recomputes the snapshot id after a change to the events or blobs.
void reseal(PortableConversation& conversation);

}  // namespace pelmora::chatpack::testing
