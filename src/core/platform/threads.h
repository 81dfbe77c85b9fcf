#pragma once

#include <string_view>

namespace pelmora::platform {

/// Names the calling thread for debuggers and process viewers. Linux keeps the first 15 bytes.
void name_this_thread(std::string_view name);

}  // namespace pelmora::platform
