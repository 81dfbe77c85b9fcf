#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/paths.h"
#include "core/json/record.h"

namespace pelmora::codex {

/// A relay to point Codex at.
struct RelayConfig {
  std::string base_url;
  std::string api_key;
  std::string model;
  /// As the UI lists the provider. It is only recorded: our entry's id is always `kProviderId`.
  std::string provider_id;
  std::string provider_name;
  /// "proxy" through the local gateway; recorded as "direct" when absent. The UI may also leave it
  /// out at the end of the array form.
  std::optional<std::string> via;

  static constexpr auto json =
      record("RelayConfig", field("baseUrl", &RelayConfig::base_url),
             field("apiKey", &RelayConfig::api_key), field("model", &RelayConfig::model),
             field("providerId", &RelayConfig::provider_id),
             field("providerName", &RelayConfig::provider_name),
             field("via", &RelayConfig::via).defaulted());
};

/// A top-level setting that we may have overwritten.
template <class T>
struct Overwritten {
  std::optional<T> written;
  /// What we wrote before that. The snapshot is saved first, so a crash can leave this in the file.
  std::optional<T> superseded;
  /// The user's value; none when there was none.
  std::optional<T> original;

  bool is_ours(const std::optional<T>& value) const {
    return value && (value == written || value == superseded);
  }

  static constexpr auto json = record("Overwritten", field("written", &Overwritten::written),
                                      field("superseded", &Overwritten::superseded),
                                      field("original", &Overwritten::original));
};

/// What the last apply wrote and what that replaced: all that status and clear need to know.
struct AppliedSnapshot {
  RelayConfig relay;
  Overwritten<std::string> model;
  Overwritten<std::int64_t> context_window;
  /// Like `Overwritten::superseded`, for the key in auth.json.
  std::optional<std::string> superseded_api_key;
  /// The user's own table under our id, as TOML.
  std::optional<std::string> original_provider;
  /// Those of our two members of auth.json that were present.
  json::Object original_auth;
  /// How those of them were written that the file did not write compactly (escapes, spacing), as
  /// `json::member_spellings` gives it, so that clear puts back their very bytes.
  json::Object original_auth_spellings;

  bool is_own_api_key(const std::optional<std::string>& key) const;

  static constexpr auto json =
      record("AppliedSnapshot", field("relay", &AppliedSnapshot::relay),
             field("model", &AppliedSnapshot::model),
             field("contextWindow", &AppliedSnapshot::context_window),
             field("supersededApiKey", &AppliedSnapshot::superseded_api_key),
             field("originalProvider", &AppliedSnapshot::original_provider),
             field("originalAuth", &AppliedSnapshot::original_auth),
             field("originalAuthSpellings", &AppliedSnapshot::original_auth_spellings)
                 .defaulted()
                 .omitted_when_empty());
};

/// The snapshot's file as it was read.
struct SnapshotFile {
  static constexpr std::string_view kName = "state.json";

  /// None when the file is missing.
  std::optional<std::string> text;
  /// None when the file is missing or damaged.
  std::optional<AppliedSnapshot> applied;

  static Path path_in(const Path& home);
  static Result<SnapshotFile> read(const Path& home);

  bool is_damaged() const { return text && !applied; }
};

/// For readers, to whom a snapshot that cannot be read is none.
std::optional<AppliedSnapshot> read_applied_snapshot(const Path& home);

}  // namespace pelmora::codex
