#pragma once

// What applying and clearing a relay do to the content of Codex's files. Nothing here touches the
// disk; relay_link.h does that.

#include <optional>
#include <string>
#include <vector>

#include "features/codex/config/applied_snapshot.h"
#include "features/codex/config/auth_file.h"
#include "features/codex/toml/document.h"

namespace pelmora::codex {

/// A setting of the user's that had to be changed for ours to take effect.
struct ConfigChange {
  std::string code;
  std::string detail;
  std::string reason;

  static constexpr auto json =
      record("ConfigChange", field("code", &ConfigChange::code),
             field("detail", &ConfigChange::detail), field("reason", &ConfigChange::reason));
};

/// Removes or corrects the settings that would override ours or keep Codex from starting.
Result<std::vector<ConfigChange>> resolve_conflicts(toml::Document& config);

struct RelayRequest {
  RelayConfig relay;
  /// The context window for all models, if the user chose one.
  std::optional<std::int64_t> context_window;
  /// The client identity that Codex is to send.
  toml::Table headers;
};

/// Writes the relay into `config` and notes in the new snapshot what that replaces there and in
/// `auth`. Originals that `earlier` holds are carried over.
Result<AppliedSnapshot> write_relay(toml::Document& config, const AuthFile& auth,
                                    const RelayRequest& request,
                                    const std::optional<AppliedSnapshot>& earlier);
json::Object auth_with_relay(const AuthFile& auth, const RelayConfig& relay);

/// Takes out what is ours and puts back what `applied` saved. Without a snapshot, pass an empty
/// one.
Result<> remove_relay(toml::Document& config, const AppliedSnapshot& applied);
json::Object auth_without_relay(const AuthFile& auth, const AppliedSnapshot& applied);
/// How the members of `auth_without_relay` are to be written: as the file writes them, and those
/// that `applied` puts back as they were written before.
json::Object auth_spellings_without_relay(const AuthFile& auth, const AppliedSnapshot& applied);

/// The normaliser of both edits: removes all that either may remove.
Result<> strip_relay_settings(toml::Document& config);

}  // namespace pelmora::codex
