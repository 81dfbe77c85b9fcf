#pragma once

#include "features/codex/config/config_digest.h"

namespace pelmora::codex {

struct ConfigLineMark {
  std::uint64_t line = 0;
  /// "expected" or "mismatch".
  std::string level;

  static constexpr auto json = record("ConfigLineMark", field("line", &ConfigLineMark::line),
                                      field("level", &ConfigLineMark::level));
};

struct ConfigFileView {
  std::string path;
  bool exists = false;
  bool readable = false;
  /// Masked.
  std::string content;
  /// Why the file could not be read or parsed.
  std::optional<std::string> error;
  bool truncated = false;
  std::vector<ConfigLineMark> line_marks;

  static constexpr auto json =
      record("ConfigFileView", field("path", &ConfigFileView::path),
             field("exists", &ConfigFileView::exists), field("readable", &ConfigFileView::readable),
             field("content", &ConfigFileView::content), field("error", &ConfigFileView::error),
             field("truncated", &ConfigFileView::truncated),
             field("lineMarks", &ConfigFileView::line_marks));
};

struct EnvEntry {
  std::string key;
  std::optional<std::string> value;
  bool set = false;
  /// "mismatch" for a variable that may override our settings.
  std::optional<std::string> level;

  static constexpr auto json =
      record("EnvEntry", field("key", &EnvEntry::key), field("value", &EnvEntry::value),
             field("set", &EnvEntry::set), field("level", &EnvEntry::level));
};

struct ManagedIssue {
  std::string code;
  /// Both are absent where they would be secrets.
  std::optional<std::string> expected;
  std::optional<std::string> actual;

  static constexpr auto json =
      record("ManagedIssue", field("code", &ManagedIssue::code),
             field("expected", &ManagedIssue::expected), field("actual", &ManagedIssue::actual));
};

struct ManagedStatus {
  /// "ok", "warning" or "error".
  std::string level;
  /// "snapshot" or "none".
  std::string source;
  std::vector<ManagedIssue> issues;

  static constexpr auto json =
      record("ManagedStatus", field("level", &ManagedStatus::level),
             field("source", &ManagedStatus::source), field("issues", &ManagedStatus::issues));
};

/// All that the configuration view shows. Users copy it for support, so it holds no key or token.
struct CodexConfigSnapshot {
  std::string codex_home;
  std::optional<std::string> active_provider;
  std::optional<std::string> base_url;
  bool has_api_key = false;
  ConfigFileView config;
  ConfigFileView auth;
  std::vector<EnvEntry> env;
  ManagedStatus managed_status;
  CodexConfigDigest digest;

  static constexpr auto json =
      record("CodexConfigSnapshot", field("codexHome", &CodexConfigSnapshot::codex_home),
             field("activeProvider", &CodexConfigSnapshot::active_provider),
             field("baseUrl", &CodexConfigSnapshot::base_url),
             field("hasApiKey", &CodexConfigSnapshot::has_api_key),
             field("config", &CodexConfigSnapshot::config),
             field("auth", &CodexConfigSnapshot::auth), field("env", &CodexConfigSnapshot::env),
             field("managedStatus", &CodexConfigSnapshot::managed_status),
             field("digest", &CodexConfigSnapshot::digest));
};

/// Answers whatever state the files are in; fails only when there is no Codex home.
Result<CodexConfigSnapshot> read_codex_config_snapshot(const CodexConfig& codex);

}  // namespace pelmora::codex
