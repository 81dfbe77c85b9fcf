#pragma once

// The model catalog that the Codex executable carries: a pretty-printed JSON document inside its
// bytes, cut out without running the tool.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/value.h"
#include "features/codex/install/executables.h"

namespace pelmora::codex {

/// A catalog longer than this is not the one we look for.
inline constexpr std::size_t kMaxCatalogSize = 1024 * 1024;

/// Streams `executable` in reads of 1 MiB and cuts out the document that starts at the first
/// `{\n  "models": [` (or its CR LF form). Holds no more than one read and the document.
Result<json::Value> codex_catalog_extract_from_file(const Path& executable);

/// The document's text as the executable holds it, unchecked.
Result<std::string> codex_catalog_capture_text(const Path& executable);

/// The slugs that pickers show ("visibility" "list", or the default model), each once.
Result<std::vector<std::string>> codex_catalog_check_official_models(const json::Value& catalog);

/// The last executable's catalog, so that repeated builds read only its metadata. Thread-safe;
/// the file is read with the lock released.
class OfficialCatalogCache {
 public:
  Result<json::Value> extract(const Path& executable);

 private:
  struct Entry {
    FileStamp stamp;
    json::Value catalog;
  };

  std::mutex mutex_;
  std::optional<Entry> entry_;
};

}  // namespace pelmora::codex
