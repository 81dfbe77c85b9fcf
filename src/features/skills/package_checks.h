#pragma once

// The trust chain of a skill package: its file list, the signed statement about that list, and
// the platform keys that the statement is checked with. The service lists the keys; we keep none.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "features/skills/api_records.h"

namespace pelmora::skills {

inline constexpr std::string_view kMarkerFile = ".pelmora-skill.json";
inline constexpr std::string_view kInstructionsFile = "SKILL.md";

inline constexpr std::size_t kMaxFiles = 2048;
inline constexpr std::uint64_t kMaxFileSize = 32ull << 20;
inline constexpr std::uint64_t kMaxPackageSize = 256ull << 20;

inline constexpr char kBeyondLimits[] = "该 Skill 安装包超出当前支持范围，暂时无法安装";
inline constexpr char kBadSignature[] = "该版本内容签名校验未通过，已停止安装";
inline constexpr char kFileCorrupt[] = "Skill 文件完整性校验未通过，已停止安装";

/// Relative, "/"-separated, and a name that every file system can hold. The marker's name is
/// ours alone.
bool is_safe_package_path(std::string_view path);

/// Checks 1 to 3: the count, each entry's path, digest and size, and SKILL.md at the top. Two
/// paths that differ only in letter case count as the same, since Windows stores them as one.
Result<> check_file_list(const ApiFilesResponse& list);

/// SHA-256 over "path:sha256\n" of each entry, in byte order of the paths, as lower-case hex.
std::string content_hash(std::span<const ApiRemoteFile> files);

struct ExpectedPackage {
  std::string_view slug;
  std::string_view version;
  std::string_view issuer;
};

/// Checks 4 to 10, after `check_file_list`: the service signed exactly this list for this skill
/// version, with an active key of the trusted issuer, by strict Ed25519.
Result<> verify_signature(const ApiFilesResponse& list, const ApiSignatureResponse& signature,
                          const ApiPlatformKeys& keys, const ExpectedPackage& expected);

/// Whether agents/openai.yaml declares dependencies: none unless it is one YAML document whose
/// top value is a mapping.
std::optional<bool> declares_dependencies(std::string_view yaml);

/// The name and description of a SKILL.md's YAML front matter, where it has them as texts.
struct FrontMatter {
  std::optional<std::string> name;
  std::optional<std::string> description;
};
FrontMatter read_front_matter(std::string_view instructions);

}  // namespace pelmora::skills
