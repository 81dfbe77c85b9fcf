#pragma once

#include "core/base/paths.h"
#include "core/platform/files.h"
#include "core/platform/windows/win32.h"

namespace pelmora::platform::native {

/// A security descriptor for something new. Null stands for what its folder hands down.
using AccessRights = LocalMemory<>;

Result<AccessRights> rights_for(Access access);

/// The rights of the file `model`; null when it is missing or its volume keeps none.
AccessRights rights_of(const Path& model);

inline SECURITY_ATTRIBUTES attributes_of(const AccessRights& rights) {
  return {sizeof(SECURITY_ATTRIBUTES), rights.get(), /*bInheritHandle=*/FALSE};
}

}  // namespace pelmora::platform::native
