#pragma once

#include "core/ipc/dispatcher.h"

namespace pelmora::ipc {

/// Calls a command as the main window does, and waits for its answer. A rejection's text, or the
/// JSON of a failure record, is the error's message.
Result<json::Value> call(const Commands& commands, std::string_view command,
                         std::string_view payload = "{}");

}  // namespace pelmora::ipc
