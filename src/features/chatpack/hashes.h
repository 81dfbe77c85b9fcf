#pragma once

// The digests that tie a package to its content. Each is SHA-256; the identifiers are
// "sha256:" and the digest of a canonical JSON text: members sorted by the bytes of their names,
// no white space, the fewest escapes, doubles in their shortest form.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "features/chatpack/package_error.h"
#include "features/chatpack/records.h"

namespace pelmora::chatpack {

inline constexpr std::string_view kIdPrefix = "sha256:";

/// The 64 lower-case hexadecimal digits of a file's content, read in 128 KiB pieces.
PackageResult<std::string> sha256_file(const Path& path);
std::string sha256_hex(std::string_view bytes);

std::string canonical_json(const json::Value& value);

std::string event_content_hash(const json::Value& payload);
/// Over the events' ids, parents and stored hashes in their order, and the blobs by digest text.
std::string snapshot_id(std::string_view conversation_id, const std::vector<PortableEvent>& events,
                        const std::vector<BlobDescriptor>& blobs);
/// Over the manifest with an empty `packageId`; its own `packageId` is ignored.
std::string package_id(const PackageManifest& manifest);

}  // namespace pelmora::chatpack
