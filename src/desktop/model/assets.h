#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/paths.h"

namespace pelmora::desktop {

/// A file of the built UI, as it lies in the executable.
struct CompressedAsset {
  /// Its URL path, which begins with "/".
  std::string_view path;
  std::string_view brotli;
  /// Before compression.
  std::size_t size = 0;
};

/// Gives the file under a URL path, or none.
using AssetSource = std::function<std::optional<std::string>(std::string_view path)>;

/// Decompresses on each request. `table` must outlive the source.
AssetSource embedded_assets(std::span<const CompressedAsset> table);

/// Reads the output of `vite build` as it is now, for work on the UI.
AssetSource folder_assets(Path folder);

struct Asset {
  std::string_view media_type;
  std::string bytes;
};

/// Answers a request of the application's own origin. A path without a file gets the page, and
/// every page carries `content_policy`. None when not even the page is there.
std::optional<Asset> serve_asset(const AssetSource& source, std::string_view path,
                                 std::string_view content_policy);

}  // namespace pelmora::desktop
