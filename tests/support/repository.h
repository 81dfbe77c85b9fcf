#pragma once

#include "core/base/paths.h"

namespace pelmora {

/// The root of the source tree that the test was built from.
Path repository_root();

/// The native executable of the pinned Codex CLI package.
Path pinned_codex();

}  // namespace pelmora
