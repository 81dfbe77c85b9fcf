#include "app/backend.h"

#include "core/platform/folders.h"
#include "features/accounts/commands.h"
#include "features/codex/catalog/commands.h"
#include "features/codex/config/commands.h"
#include "features/codex/config/settings.h"
#include "features/codex/editors/commands.h"
#include "features/codex/install/commands.h"
#include "features/codex/sessions/commands.h"
#include "features/gateway/commands.h"
#include "features/notifications/commands.h"
#include "features/proxy/commands.h"
#include "features/relays/commands.h"
#include "features/remote/commands.h"
#include "features/routes/commands.h"
#include "features/tessary/commands.h"
#include "features/updates/commands.h"

namespace pelmora {
namespace {

updates::UpdatesOptions update_options(const Setup& setup, const net::NetworkAccess& network,
                                       const routes::RouteStore& route_store) {
  return {.feed = {.endpoints = setup.product.updater.endpoints,
                   .current_version = setup.product.version,
                   .client_identity = client_identity_headers(setup.product)},
          .public_key = setup.product.updater.pubkey,
          .cache_folder = setup.folders.local_data / "desktop-updates",
          .network = network,
          .route_origin = [&route_store]() -> std::optional<std::string> {
            const auto route = route_store.current_route_token();
            if (!route) return std::nullopt;
            return route->origin;
          }};
}

/// The desktop pet's switch, which the pet keeps in the settings; the rollout watcher reads only
/// while the pet is shown.
bool desktop_pet_read_enabled(SettingsStore& settings) {
  const auto value = settings.get("desktopPet.enabled");
  return value && *value && (*value)->as_bool() == true;
}

std::optional<codex::GatewayRun> present_run(const gateway::Gateway& gateway) {
  const gateway::CodexProxyStatus status = gateway.status();
  if (!status.running) return std::nullopt;
  return codex::GatewayRun{*status.port, *status.generation, gateway.has_refused_websocket()};
}

}  // namespace

Backend::Backend(Setup setup, const Clock& clock, ipc::EventSink& events,
                 notifications::NotificationHost& notification_host)
    : setup_(std::move(setup)),
      sealer_({setup_.product.identifier, setup_.folders.local_data,
               platform::keyring_session(setup_.environment)}),
      settings_(setup_.folders.data, sealer_),
      keep_awake_(setup_.environment, setup_.product.name),
      notification_log_(setup_.folders.logs, clock),
      notifier_(notification_host, notification_log_, events, clock),
      proxy_(setup_.folders.data, events),
      network_proxy_(proxy_, setup_.environment),
      network_{.proxy_for = network_proxy_.rule(), .extra_ca_file = setup_.product.test_ca_path()},
      routes_(setup_.product, setup_.folders.data, network_, clock, events),
      codex_config_(setup_.environment, clock),
      codex_sessions_(
          {.codex = codex_config_,
           .locator = codex_locator_,
           .temp_folder = setup_.folders.temp,
           .watch_active = [this] { return desktop_pet_read_enabled(settings_.settings()); },
           .events = events,
           .clock = clock}),
      tessary_store_(setup_.folders.data, clock),
      relay_file_(setup_.folders.data, sealer_),
      accounts_({.data_folder = setup_.folders.data,
                 .sealer = sealer_,
                 .network = network_,
                 .provider = setup_.product.providers,
                 .relay_file = relay_file_,
                 .clock = clock,
                 .cli_version = [&locator = codex_locator_]() -> std::optional<std::string> {
                   const auto cli = locator.locate_cli();
                   return cli ? locator.probe_version(*cli) : std::nullopt;
                 }}),
      relay_prober_(relays_, codex_config_, network_, clock),
      relay_link_(codex_config_, settings_.settings(), client_identity_headers(setup_.product),
                  [this] { codex::migrate_threads_of_former_provider_id(codex_config_); }),
      gateway_({.log_folder = setup_.folders.logs,
                .data_folder = setup_.folders.data,
                .network = network_,
                .client_identity = client_identity_headers(setup_.product),
                .service_domain = setup_.product.service.relay_domain,
                .deepseek_origin = setup_.product.deepseek_origin,
                .codex_home = to_optional(codex_config_.home()),
                .default_port = setup_.product.gateway_port},
               {routes_, notifier_, events, clock}),
      // Asked now: after an update, the file of this process is no longer the program.
      program_installer_(platform::executable_path().value_or(Path())),
      updates_(update_options(setup_, network_, routes_.store), program_installer_, events),
      // Polls with the session that the presence heartbeat holds; until that lends it one, each
      // poll finds nobody signed in and asks nothing.
      announcer_({.data_folder = setup_.folders.data,
                  .network = network_,
                  .client_identity = client_identity_headers(setup_.product),
                  .session = {}},
                 notifier_, notification_log_, clock) {
  commands_.sync("set_prevent_sleep", {"system", "display"},
                 [this](bool system, bool display) { return keep_awake_.set({system, display}); });
  notifications::register_commands(commands_, notifier_);
  updates::register_commands(commands_, updates_);
  proxy::register_commands(commands_, proxy_, network_proxy_);
  routes::register_commands(commands_, routes_);
  relays::register_commands(commands_, relays_, relay_prober_, cc_switch_import_);
  accounts::register_commands(commands_, accounts_);
  codex::register_config_commands(commands_, codex_config_, relay_link_, settings_.settings());
  codex::register_session_commands(commands_, codex_config_, codex_sessions_, [this] {
    codex::OfferedModels offered;
    for (const auto& option :
         model_catalog_.model_menu().value_or(std::vector<codex::CodexModelOption>{})) {
      offered.slugs.push_back(option.slug);
      if (option.is_default) offered.default_slug = option.slug;
    }
    return offered;
  });
  codex::register_catalog_commands(commands_, model_catalog_, settings_.settings());
  remote::register_machine_commands(commands_, setup_.environment);
  codex::register_transport_commands(commands_, codex_config_,
                                     [this] { return present_run(gateway_); });
  gateway::register_commands(commands_, gateway_);
  tessary::register_store_commands(commands_, tessary_store_, codex_sessions_);
  codex::register_install_commands(
      commands_, codex_locator_,
      {.codex_is_linked = [this] { return codex_is_linked(); },
       .app_restarted = [this] { gateway_.forget_refused_websocket(); },
       .app_sources = setup_.product.codex_app});
  codex::register_editor_commands(commands_, codex_locator_);
}

Backend::~Backend() {
  stop();
}

bool Backend::codex_is_linked() const {
  return codex::codex_config_targets_desktop_client(codex_config_);
}

void Backend::start() {
  routes_.store.load();
  proxy_.create_if_missing();
  notification_log_.record_start(setup_.product.identifier);
  legacy_key_retirement_ = std::jthread([this] { relay_link_.retire_legacy_keys(); });
  accounts_.start();
  announcer_.start();
  codex_sessions_.start();
}

void Backend::stop() {
  dispatcher_.stop();
  announcer_.stop();
  gateway_.stop();
  accounts_.stop();
  codex_sessions_.stop();
  if (legacy_key_retirement_.joinable()) legacy_key_retirement_.join();
  std::ignore = keep_awake_.set({});
}

}  // namespace pelmora
