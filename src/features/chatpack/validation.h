#pragma once

#include "features/chatpack/package_error.h"
#include "features/chatpack/records.h"

namespace pelmora::chatpack {

/// Checks a conversation before it is written and after it is read: its format, its events and
/// their graph, every content hash, the compatibility claim and the snapshot id. Returns the
/// first failure in that order. Pure; any thread.
PackageResult<> validate_conversation(const PortableConversation& conversation);

/// Whether an event's payload holds content that can only be shown: a conversation with such an
/// event is "view-only".
bool carries_native_content(const json::Value& payload);

}  // namespace pelmora::chatpack
