#pragma once

#include <string_view>

#include "core/base/result.h"
#include "features/codex/toml/value.h"

namespace pelmora::toml {

/// Reads a document into its root table, members in document order. Takes what Codex takes:
/// TOML 1.1, with or without a byte order mark. An error names the line.
Result<Value> parse(std::string_view text);

}  // namespace pelmora::toml
