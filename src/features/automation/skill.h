#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "features/codex/config/codex_config.h"

namespace pelmora::automation {

/// The two lines that mark a SKILL.md as ours; either counts in either build.
inline constexpr std::string_view kSkillMarker = "<!-- Managed by pelmora-desktop-cli-v1. -->";
inline constexpr std::string_view kDevSkillMarker =
    "<!-- Managed by pelmora-desktop-dev-cli-v1. -->";

/// Whether a line of `text`, trimmed, is one of the skill markers.
bool skill_has_marker(std::string_view text);

/// What a scan of the two skill files found.
struct ManagedSkillScan {
  /// The files that exist and carry a marker, the current one first.
  std::vector<Path> managed;
  /// A managed copy lies at the legacy path, or differs from the material.
  bool outdated = false;
  /// A file without a marker stands at the current path.
  bool foreign_at_current = false;
};

/// The skill's text; `development` names the development launcher in every command.
std::string render_desktop_cli_skill(bool development);

/// The text of a skill file, none when missing, or a refusal for a link at the file or its folder.
Result<std::optional<std::string>> read_existing_skill(const Path& path);
Result<> write_managed_skill(const Path& path, std::string_view material);
Result<> remove_managed_skill(const Path& path);
Result<ManagedSkillScan> scan_managed_skills(const Path& current, const Path& legacy,
                                             std::string_view material);

/// The one skill that teaches agents to delegate to the local Codex and to manage this desktop
/// through the launcher: "pelmora/SKILL.md" in the shared skills folder ("pelmora-dev" in the
/// development build), formerly "pelmora-desktop". Installs and removals hold one lock, so they
/// never interleave; the scan reads without it.
class ManagedSkill {
 public:
  /// `home` is the user's profile folder, empty when it cannot be found.
  ManagedSkill(Path home, bool development, const codex::CodexConfig& codex);

  Result<Path> path() const;
  Result<Path> legacy_path() const;
  std::string render() const { return render_desktop_cli_skill(development_); }
  Result<ManagedSkillScan> scan() const;

  /// Writes the current file; a managed legacy copy is moved, its disabled state first.
  Result<> install() const;
  /// Removes every managed copy; a file of the user's stays.
  Result<> uninstall() const;
  /// Removes the temporary files that a killed write left beside either copy.
  void remove_leftovers() const;

 private:
  Result<> carry_disabled_state(const Path& legacy, const Path& current) const;

  const Path home_;
  const bool development_;
  const codex::CodexConfig& codex_;
  mutable std::mutex changes_;
};

}  // namespace pelmora::automation
