#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/platform/environment.h"
#include "features/skills/identity.h"
#include "features/skills/records.h"

namespace pelmora::skills {

/// Where skills lie, and where the skill hub keeps what it knows of them.
struct SkillPlaces {
  /// The user's home, which a leading "~/" names in config.toml.
  Path home;
  /// ".agents/skills" in the user's home: a folder a skill, named by its id.
  Path skills;
  /// ".agents/.pelmora-skill-hub": "installs", "backups" and the downloads under way.
  Path state;

  Path folder(std::string_view id) const { return skills / to_path(id); }
  Path installs() const { return state / "installs"; }
  Path install_record(std::string_view id) const;
  Path backups() const { return state / "backups"; }
  Path staging() const { return state / "staging"; }
};

/// `skill_hub_state_dir` and the skills folder beside it.
Result<SkillPlaces> locate_skill_places(const platform::Environment& environment);

/// The marker's file text: indented, as both places keep it.
std::string owner_record_text(const OwnerMarker& marker);

/// Our record of the skill `id`: from "installs", else from the folder's marker. None unless it is
/// readable, names `id`, and has a semantic version and a checksum of the right form.
std::optional<OwnerMarker> read_owner_record(const SkillPlaces& places, std::string_view id);

/// Whether `record` can be trusted as ours for a folder named `id`.
bool is_valid_owner_record(const OwnerMarker& record, std::string_view id);

/// "sha256:" and the package content hash of the folder's files as they are now, the marker left
/// out. A link counts by its target's text and is not followed.
Result<std::string> folder_checksum(const Path& folder);

/// The state of the skill `id` against the catalogue's `version`. Fails when a folder cannot be
/// read.
Result<SkillInstallState> install_state(const SkillPlaces& places, std::string_view id,
                                        const Version& version);

/// What lies at `path`, without following a link.
enum class Entry { Missing, Folder, Other };
Result<Entry> entry_at(const Path& path);

}  // namespace pelmora::skills
