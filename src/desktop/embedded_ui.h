#pragma once

#include <span>

#include "desktop/model/assets.h"

namespace pelmora::desktop {

/// Every file of the built UI. scripts/embed-ui.ts writes the definition into the build folder.
std::span<const CompressedAsset> embedded_ui();

}  // namespace pelmora::desktop
