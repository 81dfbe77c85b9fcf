#pragma once

#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/platform/environment.h"

namespace pelmora::codex {

// Codex's own files in its home.
inline constexpr std::string_view kConfigFile = "config.toml";
inline constexpr std::string_view kAuthFile = "auth.json";
/// Codex's custom prompts, where the team query prompts of ours lie among the user's.
inline constexpr std::string_view kPromptsFolder = "prompts";

// What we keep beside them.
inline constexpr std::string_view kCatalogFile = ".pelmora-model-catalog.json";
inline constexpr std::string_view kCatalogMetaFile = ".pelmora-model-catalog.meta.json";
inline constexpr std::string_view kBackupsFolder = ".pelmora-backups";
inline constexpr std::string_view kSnapshotFolder = ".pelmora-snapshot";
inline constexpr std::string_view kLockFolder = ".pelmora.lock";

/// CODEX_HOME as it stands, else ".codex" in the user's home. The folder need not exist.
Result<Path> resolve_codex_home(const platform::Environment& environment);

}  // namespace pelmora::codex
