#pragma once

#include <string>

#include "core/json/record.h"
#include "features/codex/config/codex_config.h"

namespace pelmora::codex {

struct ConfigEditorFile {
  std::string path;
  bool exists = false;
  /// With placeholders for the secrets.
  std::string content;
  /// The SHA-256 of the real file.
  std::string expected_hash;

  static constexpr auto json = record("ConfigEditorFile", field("path", &ConfigEditorFile::path),
                                      field("exists", &ConfigEditorFile::exists),
                                      field("content", &ConfigEditorFile::content),
                                      field("expectedHash", &ConfigEditorFile::expected_hash));
};

struct CodexConfigEditorSave {
  std::string expected_hash;
  std::string content;

  static constexpr auto json =
      record("CodexConfigEditorSave", field("expectedHash", &CodexConfigEditorSave::expected_hash),
             field("content", &CodexConfigEditorSave::content));
};

/// config.toml for editing as text, whether or not it parses.
Result<ConfigEditorFile> read_codex_config_editor(const CodexConfig& codex);

/// Replaces config.toml by the edited text with its secrets put back. The user may delete what they
/// like, so there is a backup but no preservation check. Refuses bad TOML and a changed file.
Result<> save_codex_config_editor(const CodexConfig& codex, const CodexConfigEditorSave& input);

}  // namespace pelmora::codex
