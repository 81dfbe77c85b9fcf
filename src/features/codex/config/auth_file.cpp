#include "features/codex/config/auth_file.h"

#include "core/base/text.h"
#include "core/json/json.h"
#include "core/json/member_edit.h"
#include "features/codex/config/codex_config.h"

namespace pelmora::codex {
namespace {

std::optional<std::string> text_member(const json::Object& members, std::string_view key) {
  const auto found = members.find(key);
  return found == members.end() ? std::nullopt : non_blank(found->second.as_string());
}

}  // namespace

Result<AuthFile> AuthFile::read(const Path& home) {
  AuthFile file{.text = TRY(prefixed("读取 auth.json 失败：", read_codex_file(home / kAuthFile)))};
  if (!non_blank(file.text)) return file;

  // Read as a free value: the error for a wrong type would quote the secret that it found.
  json::Value root = TRY(prefixed("解析 auth.json 失败：", json::parse(*file.text)));
  if (!root.as_object()) return fail("解析 auth.json 失败：内容不是 JSON 对象");
  file.members = std::move(*root.as_object());
  return file;
}

std::optional<std::string> AuthFile::api_key() const {
  return text_member(members, kApiKeyMember);
}

std::optional<std::string> AuthFile::mode() const {
  return text_member(members, kAuthModeMember);
}

std::optional<std::string> AuthFile::text_with(const json::Object& changed,
                                               const json::Object& spellings) const {
  if (changed == members) return text;
  if (changed.empty()) return std::nullopt;
  // It is Codex's file, and the user's: only our members change, in their places.
  if (text) {
    if (auto edited = json::with_members(*text, changed, spellings)) return std::move(*edited);
  }
  return json::to_text(changed, json::Style::Pretty);
}

}  // namespace pelmora::codex
