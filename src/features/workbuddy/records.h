#pragma once

// What the WorkBuddy integration keeps on disk and answers to the UI.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"
#include "core/json/value.h"

namespace pelmora::workbuddy {

/// One model that the program offers in WorkBuddy's model menu.
struct ModelBinding {
  /// "morapel" for the service itself, else a relay's id.
  std::string provider_id;
  std::string model;
  /// The id of its WorkBuddy entry, once that is written.
  std::optional<std::string> menu_id;
  std::optional<std::string> display_menu_id;
  std::vector<std::string> previous_display_ids;
  bool supports_images = false;
  bool supports_reasoning = false;
  bool supports_tool_call = true;

  bool operator==(const ModelBinding&) const = default;

  static constexpr auto json =
      record(
          "ModelBinding", field("providerId", &ModelBinding::provider_id),
          field("model", &ModelBinding::model),
          field("menuId", &ModelBinding::menu_id).defaulted().omitted_when_empty(),
          field("displayMenuId", &ModelBinding::display_menu_id).defaulted().omitted_when_empty(),
          field("previousDisplayIds", &ModelBinding::previous_display_ids)
              .defaulted()
              .omitted_when_empty(),
          field("supportsImages", &ModelBinding::supports_images).defaulted(),
          field("supportsReasoning", &ModelBinding::supports_reasoning).defaulted(),
          field("supportsToolCall", &ModelBinding::supports_tool_call).defaulted())
          .refusing_unknown_keys();
};

/// The receipt in WorkBuddy's folder of what this program changed there.
struct Ledger {
  std::uint8_t version = 1;
  std::string installation_id;
  std::string owner_user_id;
  std::vector<ModelBinding> bindings;
  /// Entries of models.json that are ours as they were last written.
  std::vector<json::Value> known_entries;
  /// Entries that a change under way is writing.
  std::vector<json::Value> desired_entries;
  std::vector<std::string> added_whitelist_ids;
  /// A change began and has not been confirmed.
  bool pending = false;
  std::optional<std::string> backup_path;

  static constexpr auto json =
      record("Ledger", field("version", &Ledger::version),
             field("installationId", &Ledger::installation_id),
             field("ownerUserId", &Ledger::owner_user_id), field("bindings", &Ledger::bindings),
             field("knownEntries", &Ledger::known_entries),
             field("desiredEntries", &Ledger::desired_entries),
             field("addedWhitelistIds", &Ledger::added_whitelist_ids),
             field("pending", &Ledger::pending), field("backupPath", &Ledger::backup_path));
};

struct WorkBuddyAccount {
  std::string directory;
  /// What WorkBuddy presents to the gateway as its bearer token.
  std::string token;

  static constexpr auto json = record("Account", field("directory", &WorkBuddyAccount::directory),
                                      field("token", &WorkBuddyAccount::token));
};

/// The gateway's settings, in our data folder. It holds the tokens, so it is the owner's alone.
struct WorkBuddySettings {
  std::uint8_t version = 1;
  std::string installation_id;
  std::uint16_t port = 0;
  /// By account key, which is the service user's id.
  std::map<std::string, WorkBuddyAccount> accounts;

  static constexpr auto json = record("Settings", field("version", &WorkBuddySettings::version),
                                      field("installationId", &WorkBuddySettings::installation_id),
                                      field("port", &WorkBuddySettings::port),
                                      field("accounts", &WorkBuddySettings::accounts));
};

struct WorkBuddyStatus {
  bool installed = false;
  std::optional<std::string> version;
  std::string directory;
  std::string revision;
  std::vector<ModelBinding> models;
  std::uint64_t applied_count = 0;
  bool running = false;
  bool pending = false;
  std::uint64_t conflict_count = 0;
  bool foreign_owner = false;
  bool needs_update = false;

  static constexpr auto json = record(
      "WorkBuddyStatus", field("installed", &WorkBuddyStatus::installed),
      field("version", &WorkBuddyStatus::version), field("directory", &WorkBuddyStatus::directory),
      field("revision", &WorkBuddyStatus::revision), field("models", &WorkBuddyStatus::models),
      field("appliedCount", &WorkBuddyStatus::applied_count),
      field("running", &WorkBuddyStatus::running), field("pending", &WorkBuddyStatus::pending),
      field("conflictCount", &WorkBuddyStatus::conflict_count),
      field("foreignOwner", &WorkBuddyStatus::foreign_owner),
      field("needsUpdate", &WorkBuddyStatus::needs_update));
};

struct WorkBuddyProbeResult {
  bool ok = false;
  bool tool_call = false;
  std::string message;

  static constexpr auto json =
      record("WorkBuddyProbeResult", field("ok", &WorkBuddyProbeResult::ok),
             field("toolCall", &WorkBuddyProbeResult::tool_call),
             field("message", &WorkBuddyProbeResult::message));
};

struct WorkBuddyRemoveResult {
  std::uint64_t retained_count = 0;

  static constexpr auto json = record(
      "WorkBuddyRemoveResult", field("retainedCount", &WorkBuddyRemoveResult::retained_count));
};

/// What the service issues for the gateway's requests on the user's behalf.
struct GatewayCredential {
  std::string token;
  std::uint64_t expires_at = 0;

  static constexpr auto json =
      record("GatewayCredential", field("token", &GatewayCredential::token),
             field("expiresAt", &GatewayCredential::expires_at));
};

}  // namespace pelmora::workbuddy
