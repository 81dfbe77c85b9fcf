#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/paths.h"
#include "core/base/result.h"
#include "core/json/record.h"
#include "core/net/headers.h"
#include "core/platform/environment.h"

namespace pelmora {

enum class Identity { Release, Development };

/// Where the service is. An origin is a scheme, a host and a port, without a final slash.
struct ServiceAddresses {
  /// The two routes that are used when no route catalog can be fetched.
  std::string primary_origin;
  std::string backup_origin;
  /// The website, which also publishes the route catalog at "/api/relay/routes".
  std::string site_origin;
  /// The object storage, which holds the route catalog files under "/desktop/".
  std::string storage_origin;
  /// A catalog may name the web domain, its "www", and the relay domain with all its subdomains.
  std::string web_domain;
  std::string relay_domain;
  /// Besides loopback, the one host that a catalog may name under the development identity.
  std::string development_host;
  /// What the support QR code leads to: the contact link of the support account.
  std::string support_url;

  static constexpr auto json =
      record("ServiceAddresses", field("primaryOrigin", &ServiceAddresses::primary_origin),
             field("backupOrigin", &ServiceAddresses::backup_origin),
             field("siteOrigin", &ServiceAddresses::site_origin),
             field("storageOrigin", &ServiceAddresses::storage_origin),
             field("webDomain", &ServiceAddresses::web_domain),
             field("relayDomain", &ServiceAddresses::relay_domain),
             field("developmentHost", &ServiceAddresses::development_host),
             field("supportUrl", &ServiceAddresses::support_url))
          .refusing_unknown_keys();
};

/// The model providers' own services, which users sign in to with their accounts. These are the
/// providers' published values.
struct ProviderAddresses {
  /// The authorization host: device sign-in and the token endpoint.
  std::string auth_origin;
  /// The ChatGPT web host, which also serves the Codex and usage APIs under "/backend-api".
  std::string chatgpt_origin;
  /// This program's registration at the provider.
  std::string client_id;
  /// The claim of a token that holds the ChatGPT workspace.
  std::string auth_claim;

  static constexpr auto json =
      record("ProviderAddresses", field("authOrigin", &ProviderAddresses::auth_origin),
             field("chatgptOrigin", &ProviderAddresses::chatgpt_origin),
             field("clientId", &ProviderAddresses::client_id),
             field("authClaim", &ProviderAddresses::auth_claim))
          .refusing_unknown_keys();
};

/// The API hosts of the model providers whose reasoning levels the relay pages know. A relay is
/// taken for one of them by its host and path alone. DeepSeek's is the host of
/// `Product::deepseek_origin`.
struct ProviderHosts {
  std::string zhipu;
  std::string moonshot;
  std::string minimax;
  std::string minimax_international;
  std::string dashscope;
  std::string dashscope_international;
  std::string dashscope_coding_plan;
  /// Under which the regional Model Studio hosts lie, as "<name>.<region>.<domain>".
  std::string model_studio_domain;
  std::string token_hub;
  std::string lkeap;
  std::string ark;
  std::string qianfan;
  std::string spark;

  static constexpr auto json =
      record("ProviderHosts", field("zhipu", &ProviderHosts::zhipu),
             field("moonshot", &ProviderHosts::moonshot), field("minimax", &ProviderHosts::minimax),
             field("minimaxInternational", &ProviderHosts::minimax_international),
             field("dashscope", &ProviderHosts::dashscope),
             field("dashscopeInternational", &ProviderHosts::dashscope_international),
             field("dashscopeCodingPlan", &ProviderHosts::dashscope_coding_plan),
             field("modelStudioDomain", &ProviderHosts::model_studio_domain),
             field("tokenHub", &ProviderHosts::token_hub), field("lkeap", &ProviderHosts::lkeap),
             field("ark", &ProviderHosts::ark), field("qianfan", &ProviderHosts::qianfan),
             field("spark", &ProviderHosts::spark))
          .refusing_unknown_keys();
};

/// Where the Codex desktop app is installed from: the pages of the system's app store.
struct CodexAppSources {
  std::string store_page;
  /// The store's installer for systems without the store itself.
  std::string web_installer;

  static constexpr auto json =
      record("CodexAppSources", field("storePage", &CodexAppSources::store_page),
             field("webInstaller", &CodexAppSources::web_installer))
          .refusing_unknown_keys();
};

/// The desktop app's language fix: the ChatGPT site, whose connections take the tunnel, and the
/// two pages of it that the preflight tries without a proxy.
struct LocaleFixSites {
  std::string chatgpt_domain;
  std::vector<std::string> probe_targets;

  static constexpr auto json =
      record("LocaleFixSites", field("chatgptDomain", &LocaleFixSites::chatgpt_domain),
             field("probeTargets", &LocaleFixSites::probe_targets))
          .refusing_unknown_keys();
};

/// Where the nodes of the peer link meet: relays by their WebSocket URL ("wss://…/relay") and STUN
/// servers as "host:port". The first relay is the one that a node registers at by preference.
struct PeerNetwork {
  std::vector<std::string> relays;
  std::vector<std::string> stun;

  static constexpr auto json = record("PeerNetwork", field("relays", &PeerNetwork::relays),
                                      field("stun", &PeerNetwork::stun))
                                   .refusing_unknown_keys();
};

/// The skill catalogue, an outside service that lists skills and signs their packages.
struct SkillHubAddresses {
  /// Its HTTPS API.
  std::string api_origin;
  /// Its website, which the UI links to; a skill's page is "/skills/<slug>" below it.
  std::string site_url;
  /// The only hosts that its answers may redirect to: the API's and the two endpoints of the
  /// package storage. Compared whole and exactly.
  std::vector<std::string> redirect_hosts;
  /// Whom its signing keys and signed statements must name: its web domain.
  std::string trusted_issuer;

  static constexpr auto json =
      record("SkillHubAddresses", field("apiOrigin", &SkillHubAddresses::api_origin),
             field("siteUrl", &SkillHubAddresses::site_url),
             field("redirectHosts", &SkillHubAddresses::redirect_hosts),
             field("trustedIssuer", &SkillHubAddresses::trusted_issuer))
          .refusing_unknown_keys();
};

/// WorkBuddy, another coding assistant that the program offers the service to.
struct WorkBuddyAddresses {
  /// Where the UI sends users who have no WorkBuddy yet.
  std::string download_url;
  /// Below the active route: where the service issues the WorkBuddy gateway's credential.
  std::string credential_path;

  static constexpr auto json =
      record("WorkBuddyAddresses", field("downloadUrl", &WorkBuddyAddresses::download_url),
             field("credentialPath", &WorkBuddyAddresses::credential_path))
          .refusing_unknown_keys();
};

/// Where releases of this program come from, and who signs them.
struct UpdaterSettings {
  /// Base64 of the minisign public-key file (its comment line and its key line) that releases
  /// are signed with.
  std::string pubkey;
  /// The release feed's URL templates, in the order they are tried while no route is active. Each
  /// holds "{{target}}", "{{arch}}" and "{{current_version}}".
  std::vector<std::string> endpoints;

  static constexpr auto json = record("UpdaterSettings", field("pubkey", &UpdaterSettings::pubkey),
                                      field("endpoints", &UpdaterSettings::endpoints))
                                   .refusing_unknown_keys();
};

/// What a deployer decides: every host, address, public key and client id. The values are compiled
/// in from config/, and the shell hands this record to the UI.
struct Product {
  std::string name;
  std::string version;
  /// Names the data folder. The development identity's ends in ".dev".
  std::string identifier;
  /// Follows from the identity; no settings file can change it.
  bool development = false;
  /// Development only: a PEM file of test CAs that are trusted beside the system's.
  std::optional<std::string> test_ca_file;
  /// Development only: the program, with its arguments, that stands in for the Codex desktop app
  /// on a system without the app store, so that the language fix can be tried there.
  std::optional<std::vector<std::string>> codex_app_stand_in;
  ServiceAddresses service;
  ProviderAddresses providers;
  /// Where the UI may load images from.
  std::vector<std::string> image_origins;
  /// DeepSeek's API, on which the gateway compacts conversations itself. The relay pages know
  /// DeepSeek by its host.
  std::string deepseek_origin;
  ProviderHosts provider_hosts;
  CodexAppSources codex_app;
  LocaleFixSites locale_fix;
  PeerNetwork peer_network;
  SkillHubAddresses skill_hub;
  WorkBuddyAddresses work_buddy;
  UpdaterSettings updater;
  /// Where the gateway listens unless the user's last port is free.
  std::uint16_t gateway_port = 43127;

  static constexpr auto json =
      record("Product", field("name", &Product::name), field("version", &Product::version),
             field("identifier", &Product::identifier),
             field("development", &Product::development).defaulted(),
             field("testCaFile", &Product::test_ca_file),
             field("codexAppStandIn", &Product::codex_app_stand_in),
             field("service", &Product::service), field("providers", &Product::providers),
             field("imageOrigins", &Product::image_origins),
             field("deepseekOrigin", &Product::deepseek_origin),
             field("providerHosts", &Product::provider_hosts),
             field("codexApp", &Product::codex_app), field("localeFix", &Product::locale_fix),
             field("peerNetwork", &Product::peer_network), field("updater", &Product::updater),
             field("skillHub", &Product::skill_hub), field("workBuddy", &Product::work_buddy),
             field("gatewayPort", &Product::gateway_port).defaulted())
          .refusing_unknown_keys();

  std::optional<Path> test_ca_path() const;
};

/// The release identity has the settings of config/release.json and nothing else. The development
/// identity lays config/development.json over them, and then the file that PELMORA_PRODUCT_FILE
/// names: objects are merged, and any other value replaces the one below.
Result<Product> load_product(Identity identity, const platform::Environment& environment);

inline constexpr std::string_view kClientHeader = "x-pelmora-client";
inline constexpr std::string_view kDesktopClient = "desktop";

/// The four headers by which the service knows this program, `kClientHeader` first.
net::Headers client_identity_headers(const Product& product);

}  // namespace pelmora
