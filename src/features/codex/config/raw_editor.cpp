#include "features/codex/config/raw_editor.h"

#include "core/base/text.h"
#include "core/crypto/digest.h"
#include "core/store/files.h"
#include "features/codex/config/backups.h"
#include "features/codex/config/masking.h"
#include "features/codex/toml/parser.h"

namespace pelmora::codex {
namespace {

constexpr std::string_view kReadFailed = "读取配置编辑器任务失败：";

/// A text area turns every line break into "\n".
std::string with_line_breaks_of(std::string_view original, std::string_view edited) {
  const bool was_crlf =
      original.contains("\r\n") && !replace_all(original, "\r\n", "").contains('\n');
  if (!was_crlf || edited.contains('\r')) return std::string(edited);
  return replace_all(edited, "\n", "\r\n");
}

}  // namespace

Result<ConfigEditorFile> read_codex_config_editor(const CodexConfig& codex) {
  const Path path = TRY(prefixed(kReadFailed, codex.home())) / kConfigFile;
  const auto file = TRY(prefixed(kReadFailed, read_codex_file(path)));
  const std::string text = file.value_or("");
  return ConfigEditorFile{.path = to_utf8(path),
                          .exists = file.has_value(),
                          .content = mask_config_for_editing(text),
                          .expected_hash = crypto::sha256_hex(text)};
}

Result<> save_codex_config_editor(const CodexConfig& codex, const CodexConfigEditorSave& input) {
  const Path home = TRY(codex.home());
  TRY(prefixed("创建配置目录失败：", create_folders(home)));
  const ConfigLock lock = TRY(ConfigLock::acquire(home, "desktop-config-editor"));
  const auto file = TRY(prefixed("读取 config.toml 失败：", read_codex_file(home / kConfigFile)));
  const std::string original = file.value_or("");

  const std::string edited = unmask_config(with_line_breaks_of(original, input.content), original);
  TRY(or_fail(toml::parse(edited), "config.toml 语法错误，未保存任何改动，请检查编辑内容"));
  if (crypto::sha256_hex(original) != input.expected_hash) {
    return fail(
        "配置在保存前发生变化，未保存任何改动："
        "配置文件在编辑期间已被其它程序修改，请刷新后再保存");
  }

  if (edited == original) return {};
  if (file) {
    TRY(prefixed("备份 config.toml 失败：",
                 back_up_config_file(home, kConfigFile, original, codex.clock().now())));
  }
  return prefixed("写入 config.toml 失败：", write_codex_file(home / kConfigFile, edited));
}

}  // namespace pelmora::codex
