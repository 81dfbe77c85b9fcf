#pragma once

#include <functional>

#include "core/net/headers.h"
#include "core/store/settings_store.h"
#include "features/codex/config/relay_status.h"

namespace pelmora::codex {

/// Points Codex at a relay, and takes that back. Thread-safe, also across processes.
///
/// Each file is replaced in one step, and in such an order that Codex can start, and the user's
/// originals are on record, wherever the process is killed.
class RelayLink {
 public:
  /// `after_apply` runs after each successful apply, with the lock released. `after_clear` runs
  /// when a clear has taken the relay out of Codex's files, with the lock released and before the
  /// snapshot goes; its failure ends the clear.
  RelayLink(const CodexConfig& codex, SettingsStore& settings, const net::Headers& identity,
            std::function<void()> after_apply, std::function<Result<>()> after_clear = {});

  /// Fails without changing anything when config.toml or auth.json is malformed.
  Result<RelayStatus> apply(const RelayConfig& relay) const;

  /// Removes whatever of ours is there and leaves Codex with its OpenAI sign-in.
  Result<> clear() const;

  /// Removes the top-level keys that an earlier version wrote. Only logs its outcome.
  void retire_legacy_keys() const;

 private:
  Result<std::vector<ConfigChange>> write_files(const RelayRequest& request) const;
  Result<std::vector<std::string>> remove_legacy_keys() const;

  const CodexConfig& codex_;
  SettingsStore& settings_;
  toml::Table headers_;
  std::function<void()> after_apply_;
  std::function<Result<>()> after_clear_;
};

}  // namespace pelmora::codex
