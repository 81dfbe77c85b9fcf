#pragma once

// Codex's notifications during a turn, each made into one small item for the phone's timeline,
// or dropped. The timeline event kind is "codex." followed by the item's `type`.

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace pelmora::tessary::runtime {

/// The last part of a path, "\\" taken as "/" and empty parts dropped.
std::string last_path_part(std::string_view path);

std::optional<json::Value> normalize_codex_event(std::string_view method,
                                                 const json::Value& params);

}  // namespace pelmora::tessary::runtime
