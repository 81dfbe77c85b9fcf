#pragma once

// What this desktop last exchanged for each local Codex thread, in
// "chat-transfer/registry.json" of the application data folder. Read whole and replaced whole;
// nothing stays in memory between calls.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "features/chatpack/records.h"

namespace pelmora::transfer {

/// The current form of `baseEvents`; entries of another form are dropped at load.
inline constexpr std::uint32_t kEventsSchema = 2;

struct RegistryThread {
  std::string conversation_id;
  std::string snapshot_id;
  std::vector<chatpack::PortableEvent> base_events;
  std::optional<std::uint64_t> imported_event_count;
  std::uint32_t events_schema = 0;

  bool operator==(const RegistryThread&) const = default;

  static constexpr auto json = json::record(
      "RegistryThread", json::field("conversationId", &RegistryThread::conversation_id),
      json::field("snapshotId", &RegistryThread::snapshot_id),
      json::field("baseEvents", &RegistryThread::base_events).defaulted(),
      json::field("importedEventCount", &RegistryThread::imported_event_count).omitted_when_empty(),
      json::field("eventsSchema", &RegistryThread::events_schema).defaulted());
};

struct TransferRegistry {
  /// "desktop_" and a version-4 UUID: goes into every exported event and package.
  std::string device_id;
  /// By local Codex thread id.
  std::map<std::string, RegistryThread> threads;

  static constexpr auto json =
      json::record("TransferRegistry", json::field("deviceId", &TransferRegistry::device_id),
                   json::field("threads", &TransferRegistry::threads).defaulted());
};

/// The registry's file below the application data folder.
Path transfer_registry_path(const Path& data_folder);

/// A missing file gives a fresh registry. A file that cannot be parsed is renamed aside, so
/// that nothing of it is lost, and a fresh registry takes its place; one that cannot be read
/// fails. An empty device id is replaced by a new one, which lasts if the caller saves.
Result<TransferRegistry> load_transfer_registry(const Path& data_folder);

/// Replaces the file in one step: a failed save leaves the old one as it was.
Result<> save_transfer_registry(const Path& data_folder, const TransferRegistry& registry);

/// Held by an export or an import from its load of the registry until its save, so that two of
/// them never start from the same file and the later save drops the entry of the other.
[[nodiscard]] std::unique_lock<std::mutex> lock_transfer_registry();

}  // namespace pelmora::transfer
