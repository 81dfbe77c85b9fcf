#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pelmora::platform {

/// The inventory that the search for proxy tools reads, as one line of JSON:
/// {"names": [...], "virtual_network": bool, "virtual_network_names": [...]}. On Windows it is what
/// `windows_script` prints when PowerShell runs it, within 15 seconds and 4 MiB, the bytes as
/// they came. Linux has no such registers, so there the names are those of the running
/// programs, and virtual networks are left to the scan of the interfaces. Blocking.
Result<std::string> read_software_inventory(std::string_view windows_script);

}  // namespace pelmora::platform
