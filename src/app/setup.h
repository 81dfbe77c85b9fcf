#pragma once

#include "core/base/result.h"
#include "core/platform/environment.h"
#include "core/platform/folders.h"
#include "core/product/product.h"

namespace pelmora {

/// All that a back end knows of its surroundings. Features never see it whole: `Backend` hands each
/// what it needs.
struct Setup {
  Product product;
  platform::Environment environment;
  platform::Folders folders;

  static Result<Setup> load(Identity identity, platform::Environment environment);
};

}  // namespace pelmora
