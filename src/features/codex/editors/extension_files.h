#pragma once

#include <span>
#include <string_view>

namespace pelmora::codex {

/// A file of the bridge extension, as it stands in the source tree.
struct ExtensionFile {
  std::string_view name;
  std::string_view content;
};

/// package.json, extension.cjs, bridge.cjs and README.md, in that order.
std::span<const ExtensionFile> extension_files();

}  // namespace pelmora::codex
