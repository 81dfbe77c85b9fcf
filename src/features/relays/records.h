#pragma once

// What "custom-relay.json" holds, and what the UI sees of it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.h"

namespace pelmora::relays {

/// Whose account a user signed in. Only ChatGPT is served; the others are kept where they are
/// found.
enum class Provider { ChatGpt, Copilot, Grok };
constexpr auto json_form(Provider) {
  return spellings<Provider>(
      {{Provider::ChatGpt, "chatgpt"}, {Provider::Copilot, "copilot"}, {Provider::Grok, "grok"}});
}

/// Ties a service to a signed-in account, which serves its requests in place of a key.
struct Binding {
  Provider provider = Provider::ChatGpt;
  std::string account_id;

  bool operator==(const Binding&) const = default;

  static constexpr auto json = record("Binding", field("provider", &Binding::provider),
                                      field("accountId", &Binding::account_id));
};

struct CustomRelayService {
  std::string id;
  std::string name;
  std::string base_url;
  /// Empty when there is a binding. Inside a `CustomRelayStore` it may be sealed.
  std::string api_key;
  /// Like the fields after it, it may be left off the end of the array form.
  std::optional<Binding> oauth;
  std::string website_url;
  /// Prefixes the service's models in Codex, so it never changes. Empty in old files.
  std::string slug_key;

  static constexpr auto json =
      record("CustomRelayService", field("id", &CustomRelayService::id),
             field("name", &CustomRelayService::name).defaulted(),
             field("baseUrl", &CustomRelayService::base_url),
             field("apiKey", &CustomRelayService::api_key),
             field("oauth", &CustomRelayService::oauth).defaulted().omitted_when_empty(),
             field("websiteUrl", &CustomRelayService::website_url).defaulted(),
             field("slugKey", &CustomRelayService::slug_key).defaulted());
};

/// The services of one Pelmora user, their "owner", in the order that the user chose.
struct CustomRelayAccount {
  std::string owner_user_id;
  /// Pelmora's own entry is listed before the service with this index.
  std::uint64_t morapel_position = 0;
  std::vector<CustomRelayService> services;

  static constexpr auto json =
      record("CustomRelayAccount", field("ownerUserId", &CustomRelayAccount::owner_user_id),
             field("morapelPosition", &CustomRelayAccount::morapel_position).defaulted(),
             field("services", &CustomRelayAccount::services).defaulted());
};

inline constexpr std::uint8_t kStoreVersion = 3;

struct CustomRelayStore {
  std::uint8_t version = kStoreVersion;
  /// The least recently changed comes first.
  std::vector<CustomRelayAccount> accounts;

  static constexpr auto json =
      record("CustomRelayStore", field("version", &CustomRelayStore::version),
             field("accounts", &CustomRelayStore::accounts))
          .defaulted();
};

/// A service without its key.
struct CustomRelayServiceView {
  std::string id;
  std::string name;
  std::string base_url;
  std::string website_url;
  bool has_api_key = false;
  std::optional<Binding> oauth;
  std::string slug_key;

  static constexpr auto json =
      record("CustomRelayServiceView", field("id", &CustomRelayServiceView::id),
             field("name", &CustomRelayServiceView::name),
             field("baseUrl", &CustomRelayServiceView::base_url),
             field("websiteUrl", &CustomRelayServiceView::website_url),
             field("hasApiKey", &CustomRelayServiceView::has_api_key),
             field("oauth", &CustomRelayServiceView::oauth),
             field("slugKey", &CustomRelayServiceView::slug_key));
};

struct CustomRelaySummary {
  std::uint64_t morapel_position = 0;
  std::vector<CustomRelayServiceView> services;

  static constexpr auto json =
      record("CustomRelaySummary", field("morapelPosition", &CustomRelaySummary::morapel_position),
             field("services", &CustomRelaySummary::services));
};

struct SavedCustomRelay {
  std::string id;
  CustomRelaySummary summary;

  static constexpr auto json = record("SavedCustomRelay", field("id", &SavedCustomRelay::id),
                                      field("summary", &SavedCustomRelay::summary));
};

/// A service as the user typed it.
struct SaveCustomRelayConfig {
  /// None adds a service. Like the key, it may be left off the array form.
  std::optional<std::string> id;
  std::string name;
  std::string base_url;
  /// None, or a blank text, keeps the stored key.
  std::optional<std::string> api_key;
  std::string website_url;

  static constexpr auto json =
      record("SaveCustomRelayConfig", field("id", &SaveCustomRelayConfig::id).defaulted(),
             field("name", &SaveCustomRelayConfig::name).defaulted(),
             field("baseUrl", &SaveCustomRelayConfig::base_url),
             field("apiKey", &SaveCustomRelayConfig::api_key).defaulted(),
             field("websiteUrl", &SaveCustomRelayConfig::website_url).defaulted());
};

struct ReorderCustomRelay {
  std::uint64_t morapel_position = 0;
  /// Every service of the owner, once.
  std::vector<std::string> ids;

  static constexpr auto json =
      record("ReorderCustomRelay", field("morapelPosition", &ReorderCustomRelay::morapel_position),
             field("ids", &ReorderCustomRelay::ids));
};

}  // namespace pelmora::relays
