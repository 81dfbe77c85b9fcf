#pragma once

#include <span>
#include <string>

#include "core/product/product.h"

namespace pelmora::desktop {

/// Runs the desktop application until it is asked to exit, and returns the process's exit status.
/// If it is running already, that instance shows its window and this returns 0 at once.
/// `arguments` begin with the program's path.
int run(Identity identity, std::span<const std::string> arguments);

}  // namespace pelmora::desktop
