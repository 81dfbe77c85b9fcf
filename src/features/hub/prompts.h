#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/record.h"
#include "features/hub/team_tools.h"

namespace pelmora::hub {

/// The first line of every prompt file that we write.
inline constexpr std::string_view kPromptMarker = "<!-- managed-by:pelmora-hub -->";
inline constexpr std::string_view kPromptManifestName = ".pelmora-hub-prompts.json";

/// The prompt files of the last refresh that finished.
struct PromptManifest {
  std::uint32_t version = 0;
  std::vector<std::string> files;

  static constexpr auto json = record("PromptManifest", field("version", &PromptManifest::version),
                                      field("files", &PromptManifest::files));
};

/// The manifest of a prompt folder; a missing or damaged one is empty.
PromptManifest read_hub_prompt_manifest(const Path& folder);

/// "/prompts:" and the name without its trailing ".md"s, for each file.
std::vector<std::string> hub_prompt_command_names(const std::vector<std::string>& files);

/// The path of a manifest entry, only when it is one plain file name ending in ".md".
std::optional<Path> hub_manifest_entry_path(const Path& folder, std::string_view name);

/// The file name of a source's prompt, before any clash: "ask-" and a slug of the source.
std::string prompt_base_name(const DirectorySource& source);

/// The first name, from `preferred` on, that is free or ours and not in `reserved`; none when a
/// candidate is no plain file name.
std::optional<std::string> choose_prompt_file_name(const Path& folder, std::string_view preferred,
                                                   std::string_view tag,
                                                   const std::set<std::string>& reserved);

/// Writes the team prompt and one prompt for each source into `folder`, removes the prompts of
/// ours that the last refresh wrote and this one does not, and gives the command names.
Result<std::vector<std::string>> hub_install_team_query_tool(
    const Path& folder, const std::vector<DirectorySource>& sources);

/// Removes the files that the manifest lists and that are still ours, and the manifest.
void hub_remove_team_query_prompts(const Path& folder);

}  // namespace pelmora::hub
