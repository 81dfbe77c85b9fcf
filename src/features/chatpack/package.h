#pragma once

// Writing a payload's portable files and its manifest, and proving a received payload sound.
// Synchronous and stateless; calls on different folders may run at once.

#include <optional>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "features/chatpack/package_error.h"
#include "features/chatpack/records.h"

namespace pelmora::chatpack {

inline constexpr std::string_view kManifestFile = "manifest.json";
inline constexpr std::string_view kConversationFile = "portable/conversation.json";
inline constexpr std::string_view kEventsFile = "portable/events.jsonl";
inline constexpr std::string_view kBlobFolder = "blobs";
inline constexpr std::size_t kMaxEventLine = 64 * 1024 * 1024;

/// Validates `conversation`, then writes "portable/conversation.json" and "portable/events.jsonl"
/// under `root`. Nothing is written for an invalid conversation.
PackageResult<> write_portable_files(const Path& root, const PortableConversation& conversation);

/// The manifest of the finished payload at `root`: every file but the root's "manifest.json",
/// with its digest and size, and the package id over the rest. Writes nothing; the caller stores
/// the manifest as "manifest.json" before sealing.
PackageResult<PackageManifest> build_package(const Path& root,
                                             const PortableConversation& conversation,
                                             std::optional<std::string> native_archive_id = {});

/// Each blob's file "blobs/<digits>" exists with the declared size and digest.
PackageResult<> check_blobs(const Path& root, const std::vector<BlobDescriptor>& blobs);

/// The events of an events file, one a line.
PackageResult<std::vector<PortableEvent>> read_event_lines(const Path& path);

struct VerifiedPackage {
  PackageManifest manifest;
  PortableConversation conversation;
};

/// Proves an unpacked payload to be exactly what its manifest declares, and its conversation
/// sound. Only reads.
PackageResult<VerifiedPackage> verify_package(const Path& root);

}  // namespace pelmora::chatpack
