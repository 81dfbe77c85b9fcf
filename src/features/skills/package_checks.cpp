#include "features/skills/package_checks.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <vector>

#include <sodium.h>
#include <yaml.h>

#include "core/base/encoding.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/crypto/digest.h"
#include "core/json/json.h"
#include "features/skills/identity.h"

namespace pelmora::skills {
namespace {

/// The skill hub's lines about a package begin with its name, as the catalogue client's do.
constexpr char kTag[] = "skill_hub";

bool is_reserved_device_name(std::string_view part) {
  const std::string stem = to_ascii_lower(part.substr(0, part.find('.')));
  static constexpr std::array kNames{"con", "prn", "aux", "nul"};
  if (std::ranges::find(kNames, stem) != kNames.end()) return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

bool has_control_code(std::string_view text) {
  return has_control_character(text) ||
         std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 32; });
}

bool is_safe_part(std::string_view part) {
  return !part.empty() && part != "." && part != ".." && !part.ends_with(' ') &&
         !part.ends_with('.') && part.find(':') == std::string_view::npos &&
         !has_control_code(part) && !is_reserved_device_name(part);
}

}  // namespace

bool is_safe_package_path(std::string_view path) {
  // Letter case is ignored as in the duplicate check: where the file system ignores it, such a
  // file would stand where the owner marker goes.
  if (path.empty() || path.size() > 1024 || path.front() == '/' || to_lower(path) == kMarkerFile ||
      path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) {
    return false;
  }
  std::size_t parts = 0;
  for (std::size_t start = 0;; ++parts) {
    const std::size_t end = path.find('/', start);
    if (!is_safe_part(path.substr(start, end - start))) return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts + 1 <= 32;
}

Result<> check_file_list(const ApiFilesResponse& list) {
  if (list.count != list.files.size() || list.files.empty() || list.files.size() > kMaxFiles) {
    return fail(kBeyondLimits);
  }
  // Paths are compared without regard to letter case, since a file system may ignore it: one
  // path listed twice, a file where another entry needs a folder, or one folder spelled two ways
  // would make the files on disk differ from the list.
  std::set<std::string> seen;
  std::map<std::string, std::string_view> folders;
  const auto fits = [&](std::string_view path) {
    if (!is_safe_package_path(path) || folders.contains(to_lower(path)) ||
        !seen.insert(to_lower(path)).second) {
      return false;
    }
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      const std::string_view folder = path.substr(0, slash);
      const auto [known, added] = folders.emplace(to_lower(folder), folder);
      if (seen.contains(known->first) || (!added && known->second != folder)) return false;
    }
    return true;
  };
  std::uint64_t total = 0;
  for (const ApiRemoteFile& file : list.files) {
    if (!fits(file.path)) return fail("该 Skill 安装包包含不安全或重复的文件路径，已停止安装");
    if (!is_hex_digest(file.sha256) || file.size > kMaxFileSize) {
      return fail("该 Skill 安装包校验信息无效或文件过大，暂时无法安装");
    }
    total += file.size;
    if (total > kMaxPackageSize) return fail(kBeyondLimits);
  }
  if (std::ranges::none_of(
          list.files, [](const ApiRemoteFile& file) { return file.path == kInstructionsFile; })) {
    return fail("该 Skill 缺少 SKILL.md，暂时无法安装");
  }
  return {};
}

std::string content_hash(std::span<const ApiRemoteFile> files) {
  std::vector<const ApiRemoteFile*> sorted;
  for (const ApiRemoteFile& file : files) sorted.push_back(&file);
  // std::string compares its chars as unsigned, so this is the order of the UTF-8 bytes.
  std::ranges::sort(sorted, {},
                    [](const ApiRemoteFile* file) -> const std::string& { return file->path; });
  crypto::Sha256 digest;
  for (const ApiRemoteFile* file : sorted) {
    digest.update(file->path).update(":").update(file->sha256).update("\n");
  }
  return digest.hex();
}

Result<> verify_signature(const ApiFilesResponse& list, const ApiSignatureResponse& signature,
                          const ApiPlatformKeys& keys, const ExpectedPackage& expected) {
  if (!signature.is_signed) return fail("该版本尚未提供 SkillHub 内容签名，暂时无法安装");
  const auto payload = json::parse<SignedSkillPayload>(signature.payload);
  if (!payload) {
    log_line(fmt::format("{} signed payload unreadable: {}", kTag, payload.error().message));
    return fail(kBadSignature);
  }
  const std::string computed = content_hash(list.files);
  if (payload->issuer != expected.issuer || payload->skill_slug != expected.slug ||
      payload->skill_version != expected.version || payload->file_count != list.files.size() ||
      payload->content_hash != computed || signature.content_hash != computed) {
    log_line(fmt::format("{} signed payload does not match package {} {}", kTag, expected.slug,
                         expected.version));
    return fail(kBadSignature);
  }
  const auto key = std::ranges::find(keys.keys, signature.key_id, &ApiPlatformKey::key_id);
  if (key == keys.keys.end()) return fail("无法识别 SkillHub 的内容签名，暂时无法安装");
  constexpr char kUntrustedKey[] = "无法确认 SkillHub 的内容签名，暂时无法安装";
  if (key->algorithm != "Ed25519" || key->issuer != expected.issuer || key->status != "active") {
    log_line(fmt::format("{} signing key {} is not trusted", kTag, key->key_id));
    return fail(kUntrustedKey);
  }
  const auto public_key = decode_base64(key->public_key_raw_b64);
  const auto* point =
      public_key ? reinterpret_cast<const unsigned char*>(public_key->data()) : nullptr;
  // A key must be a point of the curve. Whether it is a weak one (of small order) is left to
  // the strict verification below, which refuses it as a failed signature.
  unsigned char sum[crypto_core_ed25519_BYTES];
  if (!public_key || public_key->size() != crypto_sign_PUBLICKEYBYTES || sodium_init() < 0 ||
      crypto_core_ed25519_add(sum, point, point) != 0) {
    log_line(fmt::format("{} signing key {} is not a valid Ed25519 key", kTag, key->key_id));
    return fail(kUntrustedKey);
  }
  const auto bytes = decode_base64(signature.signature.value_or(""));
  // libsodium's check is the strict one: a canonical scalar, no point of small order, and the
  // recomputed point equal byte for byte.
  if (!bytes || bytes->size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(bytes->data()),
                                  reinterpret_cast<const unsigned char*>(signature.payload.data()),
                                  signature.payload.size(),
                                  reinterpret_cast<const unsigned char*>(public_key->data())) !=
          0) {
    log_line(fmt::format("{} signature of {} {} does not verify", kTag, expected.slug,
                         expected.version));
    return fail(kBadSignature);
  }
  return {};
}

namespace {

/// One libyaml document tree, freed on every way out.
class YamlDocuments {
 public:
  explicit YamlDocuments(std::string_view text) {
    yaml_parser_initialize(&parser_);
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  YamlDocuments(const YamlDocuments&) = delete;
  ~YamlDocuments() {
    for (auto& document : documents_) yaml_document_delete(&document);
    yaml_parser_delete(&parser_);
  }

  /// Every document of the text, or none if it is no valid YAML.
  bool load() {
    for (;;) {
      yaml_document_t document;
      if (!yaml_parser_load(&parser_, &document)) return false;
      if (!yaml_document_get_root_node(&document)) {
        yaml_document_delete(&document);
        return true;
      }
      documents_.push_back(document);
      if (!has_unique_keys(documents_.back())) return false;
    }
  }

  std::vector<yaml_document_t>& documents() { return documents_; }

 private:
  /// YAML allows a key once in a mapping; libyaml does not check it.
  static bool has_unique_keys(yaml_document_t& document) {
    for (const yaml_node_t* node = document.nodes.start; node < document.nodes.top; ++node) {
      if (node->type != YAML_MAPPING_NODE) continue;
      std::set<std::string_view> keys;
      for (auto* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top;
           ++pair) {
        const yaml_node_t* key = yaml_document_get_node(&document, pair->key);
        if (!key || key->type != YAML_SCALAR_NODE) continue;
        const std::string_view text(reinterpret_cast<const char*>(key->data.scalar.value),
                                    key->data.scalar.length);
        if (!keys.insert(text).second) return false;
      }
    }
    return true;
  }

  yaml_parser_t parser_;
  std::vector<yaml_document_t> documents_;
};

std::string_view scalar_of(const yaml_node_t* node) {
  if (!node || node->type != YAML_SCALAR_NODE) return {};
  return {reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length};
}

/// The mapping's scalar keys and their nodes, or none when the single document holds no mapping.
template <class Visit>
bool visit_single_mapping(std::string_view text, Visit visit) {
  YamlDocuments yaml(text);
  if (!yaml.load() || yaml.documents().size() != 1) return false;
  yaml_document_t& document = yaml.documents().front();
  // libyaml keeps a tag beside the node it tags, so the root is already the tagged value.
  const yaml_node_t* root = yaml_document_get_root_node(&document);
  if (!root || root->type != YAML_MAPPING_NODE) return false;
  for (auto* pair = root->data.mapping.pairs.start; pair < root->data.mapping.pairs.top; ++pair) {
    visit(scalar_of(yaml_document_get_node(&document, pair->key)),
          yaml_document_get_node(&document, pair->value));
  }
  return true;
}

}  // namespace

std::optional<bool> declares_dependencies(std::string_view yaml) {
  bool found = false;
  if (!visit_single_mapping(yaml, [&](std::string_view key, const yaml_node_t*) {
        if (key == "dependencies") found = true;
      })) {
    return std::nullopt;
  }
  return found;
}

FrontMatter read_front_matter(std::string_view instructions) {
  if (instructions.starts_with("\xEF\xBB\xBF")) instructions.remove_prefix(3);
  const std::size_t first_end = instructions.find('\n');
  if (first_end == std::string_view::npos || trim_end(instructions.substr(0, first_end)) != "---") {
    return {};
  }
  const std::string_view rest = instructions.substr(first_end + 1);
  std::size_t close = std::string_view::npos;
  for (std::size_t line = 0; line < rest.size();) {
    const std::size_t end = rest.find('\n', line);
    if (trim_end(rest.substr(line, end - line)) == "---") {
      close = line;
      break;
    }
    if (end == std::string_view::npos) break;
    line = end + 1;
  }
  if (close == std::string_view::npos) return {};
  FrontMatter front;
  visit_single_mapping(rest.substr(0, close), [&](std::string_view key, const yaml_node_t* value) {
    const std::string_view text = scalar_of(value);
    if (trim(text).empty()) return;
    if (key == "name") front.name = std::string(trim(text));
    if (key == "description") front.description = std::string(trim(text));
  });
  return front;
}

}  // namespace pelmora::skills
