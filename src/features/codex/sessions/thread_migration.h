#pragma once

// Codex opens only the threads of the provider that is selected, so threads have to move with it.
// These are the only writes to its database. Each makes a backup first, and is one transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "features/codex/config/codex_config.h"

namespace pelmora::codex {

/// Moves every thread, archived or not, and answers their number.
Result<std::int64_t> migrate_codex_threads_provider(const CodexConfig& codex, std::string_view from,
                                                    std::string_view to);

/// Brings over the threads from the id that earlier versions gave our provider. Only logs a
/// failure.
void migrate_threads_of_former_provider_id(const CodexConfig& codex);

/// Threads of any provider but ours.
struct LegacyThreadCount {
  std::uint64_t active = 0;
  std::uint64_t archived = 0;

  static constexpr auto json =
      record("LegacyThreadCount", field("active", &LegacyThreadCount::active),
             field("archived", &LegacyThreadCount::archived));
};

/// Zero when the database cannot be read.
LegacyThreadCount codex_legacy_thread_count(const CodexConfig& codex);

struct LegacyAdoptResult {
  std::uint64_t migrated = 0;
  /// Why nothing was moved.
  std::optional<std::string> skipped;

  static constexpr auto json =
      record("LegacyAdoptResult", field("migrated", &LegacyAdoptResult::migrated),
             field("skipped", &LegacyAdoptResult::skipped));
};

/// Codex's model menu; empty when it is not known.
struct OfferedModels {
  std::vector<std::string> slugs;
  std::optional<std::string> default_slug;
};

/// Moves the legacy threads that are not archived to our provider. Those whose model is not offered
/// get the default model of config.toml, else that of the menu.
Result<LegacyAdoptResult> adopt_codex_legacy_threads(const CodexConfig& codex,
                                                     const OfferedModels& offered);

}  // namespace pelmora::codex
