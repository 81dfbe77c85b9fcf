#pragma once

// What the files of the skill hub share, and nothing else includes.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.h"
#include "core/base/paths.h"
#include "core/base/result.h"
#include "features/skills/api_records.h"

namespace pelmora::skills {

inline constexpr char kSkillHubTag[] = "skill_hub";
inline constexpr char kInvalidRequest[] = "Skill 标识或版本无效，请刷新目录后重试";
inline constexpr char kCannotCheck[] = "无法检查本机 Skill，请稍后重试";

std::uint64_t now_ms(const Clock& clock);
Result<> move_folder(const Path& from, const Path& to);
/// The catalogue's address of a skill, or of `rest` below it.
std::string skill_path(std::string_view slug, std::string_view rest = "");
std::optional<bool> requires_api_key(const std::optional<ApiSkillLabels>& labels);
std::string text_or_empty(const std::optional<std::string>& text);
/// The first of the texts that is not blank, or "".
std::string first_given(std::initializer_list<const std::optional<std::string>*> texts);

}  // namespace pelmora::skills
