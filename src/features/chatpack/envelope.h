#pragma once

// The sealed form of a package: the payload folder as a tar archive, encrypted with the transfer
// password in age. Unpacking guards the machine against hostile archives with fixed limits;
// whether the files form a package is `verify_package`'s to say.

#include <string_view>

#include "core/base/paths.h"
#include "features/chatpack/age.h"
#include "features/chatpack/package_error.h"

namespace pelmora::chatpack {

inline constexpr std::uint64_t kMaxPayloadFileSize = std::uint64_t{2} << 30;
inline constexpr std::uint64_t kMaxPayloadTotal = std::uint64_t{8} << 30;
inline constexpr std::size_t kMinPasswordCharacters = 8;

/// Seals every file below `payload` into `output`, created or replaced. Streams: memory does not
/// grow with the files. After a failure past its checks, `output` stays as far as it was written
/// and never opens.
PackageResult<> encrypt_package(const Path& payload, const Path& output, std::string_view password,
                                int log_n);

/// Opens `package` into `staging`, which is created when missing and must be empty. After a
/// failure that follows the checks of the password and the folder, `staging` is left empty.
PackageResult<> unpack_encrypted(const Path& package, const Path& staging,
                                 std::string_view password, int max_log_n);

}  // namespace pelmora::chatpack
