#include "features/skills/skill_config.h"

#include <filesystem>
#include <optional>

#include "core/base/log.h"
#include "core/base/text.h"
#include "features/skills/package_checks.h"

namespace pelmora::skills {
namespace {

constexpr char kTag[] = "skill_hub";

std::string normal_text(const Path& path) {
  return std::string(trim_end(to_utf8(path.lexically_normal().generic_u8string()), "/"));
}

/// The path with its links resolved; none for a relative one.
std::optional<std::string> resolved_text(const Path& path) {
  if (!path.is_absolute()) return std::nullopt;
  std::error_code error;
  const Path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) return std::nullopt;
  return normal_text(resolved);
}

/// An entry's path as Codex reads it, with a leading "~/" standing for the home folder.
Path entry_path(std::string_view text, const Path& home) {
  if (text.starts_with("~/") && !home.empty()) return home / to_path(text.substr(2));
  return to_path(text);
}

bool names_skill(const toml::Value& entry, const Path& folder, const Path& home) {
  const auto path = entry["path"].text();
  if (!path) return false;
  const Path instructions = folder / to_path(kInstructionsFile);
  const Path given = entry_path(*path, home);
  const std::string named = normal_text(given);
  if (named == normal_text(folder) || named == normal_text(instructions)) return true;
  // Codex follows links in an entry's path, so an entry reaching the same file names the skill.
  const auto resolved = resolved_text(given);
  return resolved && (resolved == resolved_text(folder) || resolved == resolved_text(instructions));
}

/// The flag of the last entry naming the folder; none when no entry does.
std::optional<bool> flag_of(const toml::Document& document, const Path& folder, const Path& home) {
  std::optional<bool> flag;
  for (const toml::Value& entry : document["skills"]["config"].elements()) {
    if (names_skill(entry, folder, home)) flag = entry["enabled"].boolean().value_or(true);
  }
  return flag;
}

}  // namespace

Result<toml::Document> skill_hub_read_codex_config(const codex::CodexConfig& config) {
  auto document = config.read();
  if (document) return std::move(*document);
  using enum codex::CodexConfigEditError::Kind;
  switch (document.error().kind) {
    case HomeUnavailable: return fail(document.error().message);
    case ParseFailed:
      log(kTag, "config.toml does not parse: {}", document.error().message);
      return fail("本机配置文件格式无效，暂时无法管理 Skill 启用状态");
    default:
      log(kTag, "config.toml unreadable: {}", document.error().message);
      return fail("无法读取 Skill 配置，请稍后重试");
  }
}

bool is_skill_enabled(const toml::Document& document, const Path& folder, const Path& home) {
  return flag_of(document, folder, home).value_or(true);
}

Result<> set_skill_enabled(toml::Document& document, const Path& folder, const Path& home,
                           bool enabled) {
  // From the end, so that a removal leaves the indices before it as they were.
  for (std::size_t index = document["skills"]["config"].elements().size(); index-- > 0;) {
    if (names_skill(document["skills"]["config"].elements()[index], folder, home)) {
      TRY(document.remove({"skills", "config", toml::Step(index)}));
    }
  }
  if (enabled) return {};
  return document.append_table(
      {"skills", "config"},
      {{"path", to_utf8(folder / to_path(kInstructionsFile))}, {"enabled", false}});
}

Result<> skill_hub_rename_skill_config_path(toml::Document& document, const Path& old_skill_md,
                                            const Path& new_skill_md, const Path& home) {
  if (!old_skill_md.has_parent_path()) return fail("无法定位旧 Skill 目录");
  if (!new_skill_md.has_parent_path()) return fail("无法定位新 Skill 目录");
  if (flag_of(document, old_skill_md.parent_path(), home) != false ||
      flag_of(document, new_skill_md.parent_path(), home)) {
    return {};
  }
  return document.append_table({"skills", "config"},
                               {{"path", to_utf8(new_skill_md)}, {"enabled", false}});
}

}  // namespace pelmora::skills
