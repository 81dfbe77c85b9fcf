#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/value.h"

namespace pelmora::codex {

// The two members of auth.json that we change.
inline constexpr std::string_view kApiKeyMember = "OPENAI_API_KEY";
inline constexpr std::string_view kAuthModeMember = "auth_mode";
inline constexpr std::string_view kApiKeyMode = "apikey";

/// How every token of the local gateway begins.
inline constexpr std::string_view kLocalTokenPrefix = "pelmoralocal-";

/// Codex's sign-in file as it was read.
struct AuthFile {
  /// None when the file is missing.
  std::optional<std::string> text;
  json::Object members;

  /// Fails for a file that cannot be read or is not a JSON object.
  static Result<AuthFile> read(const Path& home);

  /// None when absent or blank.
  std::optional<std::string> api_key() const;
  std::optional<std::string> mode() const;

  /// The file's content with `changed` for members, written as `spellings` says where it says
  /// (see `json::with_members`). Without any it has to go, since Codex takes `{}` for a ChatGPT
  /// sign-in.
  std::optional<std::string> text_with(const json::Object& changed,
                                       const json::Object& spellings = {}) const;
};

}  // namespace pelmora::codex
