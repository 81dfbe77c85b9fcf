#pragma once

// Whether Codex loads a skill: entries of `[[skills.config]]` in config.toml, each with a `path`
// and `enabled`. The last entry that names a skill's folder or its SKILL.md, also through a
// linked folder or a leading "~/" for `home`, counts; none means enabled. Codex ignores an entry
// that names the folder, so ours name SKILL.md.

#include "core/base/paths.h"
#include "core/base/result.h"
#include "features/codex/config/codex_config.h"
#include "features/codex/toml/document.h"

namespace pelmora::skills {

/// config.toml, a missing one as an empty document.
Result<toml::Document> skill_hub_read_codex_config(const codex::CodexConfig& config);

bool is_skill_enabled(const toml::Document& document, const Path& folder, const Path& home);

/// Removes the entries that name the folder or its SKILL.md and, to disable, adds one with
/// `enabled = false` for SKILL.md.
Result<> set_skill_enabled(toml::Document& document, const Path& folder, const Path& home,
                           bool enabled);

/// Carries a disabled skill's flag over to the folder it moved to, unless that has one of its own.
/// The old entry stays.
Result<> skill_hub_rename_skill_config_path(toml::Document& document, const Path& old_skill_md,
                                            const Path& new_skill_md, const Path& home);

}  // namespace pelmora::skills
