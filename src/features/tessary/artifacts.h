#pragma once

// Files that a turn produced and that a phone may fetch: kept in the artifacts folder beside the
// database, under their artifact id, with a row that names their type, size and digest.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/json/record.h"
#include "features/tessary/store.h"
#include "features/tessary/store_db.h"

namespace pelmora::tessary {

struct TessaryArtifactRecord {
  std::string artifact_id;
  std::string thread_id;
  std::string operation_id;
  std::string kind;
  std::string name;
  std::string mime;
  std::int64_t size = 0;
  std::string digest;

  static constexpr auto json = json::record(
      "TessaryArtifactRecord", json::field("artifactId", &TessaryArtifactRecord::artifact_id),
      json::field("threadId", &TessaryArtifactRecord::thread_id),
      json::field("operationId", &TessaryArtifactRecord::operation_id),
      json::field("kind", &TessaryArtifactRecord::kind),
      json::field("name", &TessaryArtifactRecord::name),
      json::field("mime", &TessaryArtifactRecord::mime),
      json::field("size", &TessaryArtifactRecord::size),
      json::field("digest", &TessaryArtifactRecord::digest));
};

struct RegisterGeneratedArtifactInput {
  std::string operation_id;
  /// The file, in standard Base64; up to 64 MiB once decoded.
  std::string base64;

  static constexpr auto json =
      json::record("RegisterGeneratedArtifactInput",
                   json::field("operationId", &RegisterGeneratedArtifactInput::operation_id),
                   json::field("base64", &RegisterGeneratedArtifactInput::base64));
};

/// The text that names an artifact's file in its row, and that the clean-up looks a file up by:
/// the path's text, with U+FFFD for what is not UTF-8.
std::string artifact_locator(const Path& file);

/// Stores a generated PNG, JPEG, WebP or GIF image as an artifact of the operation. The file is
/// written under a hidden temporary name and then moved into place; no row names a file that is
/// not whole.
Result<TessaryArtifactRecord> register_generated_artifact(
    StoreDb& db, const RegisterGeneratedArtifactInput& input, const Path& artifacts,
    std::string_view artifact_id, std::int64_t now);

/// The 128 oldest artifacts of a thread, or of one of its operations.
Result<std::vector<TessaryArtifactRecord>> list_artifacts(
    StoreDb& db, std::string_view thread_id, const std::optional<std::string>& operation_id);

Result<std::optional<TessaryArtifactRecord>> artifact_by_id(StoreDb& db,
                                                            std::string_view artifact_id);

/// What a phone may be sent of an artifact: its file's canonical path, with the size and digest
/// ("sha256:" and lower-case hexadecimal) that its registration recorded.
struct TessaryArtifactFile {
  Path path;
  std::uint64_t size = 0;
  std::string digest;
};

/// The artifact's file, once it is known to lie inside the artifacts folder after every link is
/// followed, and to still have its registered size of at most 64 MiB. The caller reads the file
/// after the store's lock is released, and checks its bytes against the size and digest.
Result<TessaryArtifactFile> artifact_for_peer(TessaryStore& store, std::string_view artifact_id);

}  // namespace pelmora::tessary
