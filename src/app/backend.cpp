/*
 * Builds the features from one `Setup`, joins them by references and callbacks, and registers
 * their commands, all in the constructor. `start` then clears what earlier runs left, loads the
 * routes and sets the services going; `stop` ends them in an order of its own, and the destructor
 * calls it too. The callbacks fetch routes, sessions and Codex's home at the moment they are
 * needed, so a change reaches the features without building them anew. Because many of them name
 * members built later, they may run only once construction has ended.
 */
#include "app/backend.h"

#include "core/platform/folders.h"
#include "core/platform/internet_settings.h"
#include "core/platform/local_time.h"
#include "core/store/files.h"
#include "features/accounts/commands.h"
#include "features/automation/commands.h"
#include "features/codex/catalog/commands.h"
#include "features/codex/config/commands.h"
#include "features/codex/config/settings.h"
#include "features/codex/editors/commands.h"
#include "features/codex/install/commands.h"
#include "features/codex/install/desktop_app.h"
#include "features/codex/locale_fix/commands.h"
#include "features/codex/sessions/commands.h"
#include "features/gateway/commands.h"
#include "features/hub/commands.h"
#include "features/invoices/commands.h"
#include "features/notifications/commands.h"
#include "features/pet/commands.h"
#include "features/proxy/commands.h"
#include "features/relays/commands.h"
#include "features/remote/commands.h"
#include "features/routes/commands.h"
#include "features/skills/commands.h"
#include "features/tessary/commands.h"
#include "features/tessary/host/commands.h"
#include "features/transfer/commands.h"
#include "features/transfer/import_commands.h"
#include "features/updates/commands.h"
#include "features/workbuddy/commands.h"

namespace pelmora {
namespace {

// Collects the data folder, the STUN setting and the relays from the product. One test
// certificate, where the product names it, is read once and goes with each relay.
remote::P2pOptions p2p_options(const Setup& setup) {
  remote::P2pOptions options{.data_folder = setup.folders.data,
                             .stun = setup.product.peer_network.stun};
  std::string extra_ca;
  // A certificate file that cannot be read is no error here: the relays are still listed and
  // construction goes on.
  if (const auto ca = setup.product.test_ca_path()) extra_ca = read_file(*ca).value_or("");
  for (const std::string& url : setup.product.peer_network.relays) {
    options.relays.push_back({url, extra_ca});
  }
  return options;
}

// Holds `route_store` by reference inside `route_origin`, so the store must outlive the updates
// service. It does: `routes_` is declared before `updates_`, and members are destroyed in reverse
// order.
updates::UpdatesOptions update_options(const Setup& setup, const net::NetworkAccess& network,
                                       const routes::RouteStore& route_store) {
  return {.feed = {.endpoints = setup.product.updater.endpoints,
                   .current_version = setup.product.version,
                   .client_identity = client_identity_headers(setup.product)},
          .public_key = setup.product.updater.pubkey,
          .cache_folder = setup.folders.local_data / "desktop-updates",
          .network = network,
          .route_origin = [&route_store]() -> std::optional<std::string> {
            // Asked at each call, so the updater follows a change of route. Without a current
            // route there is no origin to give.
            const auto route = route_store.current_route_token();
            if (!route) return std::nullopt;
            return route->origin;
          }};
}

// Describes the gateway's present run for the transport commands, or none while it is stopped.
std::optional<codex::GatewayRun> present_run(const gateway::Gateway& gateway) {
  const gateway::CodexProxyStatus status = gateway.status();
  if (!status.running) return std::nullopt;
  // The port and generation are dereferenced unchecked, which relies on a running gateway to
  // report both. They come from one status snapshot, so they belong together; the refused
  // websocket is asked for separately.
  return codex::GatewayRun{*status.port, *status.generation, gateway.has_refused_websocket()};
}

/// The home folder as the chat transfer abbreviates it; none when it is not known.
std::optional<std::string> home_text(const Path& home) {
  // An empty path would otherwise pass for a known home folder, so it is turned into none here.
  if (home.empty()) return std::nullopt;
  return to_utf8(home);
}

/// The launcher's name: users of the development identity call "pelmora-dev".
std::string cli_command(const Product& product) {
  // The constructor makes the same test of the suffix for the hub tools and for the CLI skill.
  // Whoever changes the rule must change it in all three places, or parts of one program would
  // disagree on which identity they serve.
  return product.identifier.ends_with(".dev") ? "pelmora-dev" : "pelmora";
}

}  // namespace

// Members are built in the order of their declaration in the class, whatever the order of this
// list, so a new one must be declared below those its initializer reads. `setup` is moved into
// `setup_` first; the later initializers read the member, since the parameter has been emptied.
// References to `clock`, `events` and the notification host are passed on to the features, so all
// three must outlive this object.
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
      network_{.proxy_for = network_proxy_.rule(),
               .extra_ca_file = setup_.product.test_ca_path(),
               .proxy_for_now = network_proxy_.quick_rule()},
      routes_(setup_.product, setup_.folders.data, network_, clock, events),
      system_proxy_takeover_(
          setup_.environment, system_proxy_settings_,
          [this] { return proxy::run_locale_fix_preflight(preflight_sources_); }),
      forward_proxy_({.takeover = system_proxy_takeover_,
                      .network = network_,
                      .remote_ws_url =
                          [this](std::string_view fallback) {
                            // The route is looked up at each call, so the forward proxy follows a
                            // change of route while it runs. The caller's fallback is passed
                            // through to the store, which makes the choice.
                            return routes_.store.active_route_remote_ws_url(fallback);
                          },
                      .chatgpt_domain = setup_.product.locale_fix.chatgpt_domain}),
      codex_config_(setup_.environment, clock),
      codex_sessions_(
          {.codex = codex_config_,
           .locator = codex_locator_,
           .temp_folder = setup_.folders.temp,
           // The rollout watcher reads only while the pet is shown.
           .watch_active =
               [this] {
                 // A setting that cannot be read counts as a hidden pet, so a failure leaves the
                 // watcher idle.
                 return pet::desktop_pet_read_enabled(settings_.settings()).value_or(false);
               },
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
                   // The version is probed only when a CLI has been found; otherwise there is none
                   // to report. The lambda holds the locator itself by reference, which is
                   // declared above the accounts and so outlives them.
                   const auto cli = locator.locate_cli();
                   return cli ? locator.probe_version(*cli) : std::nullopt;
                 }}),
      relay_prober_(relays_, codex_config_, network_, clock),
      relay_link_(
          codex_config_, settings_.settings(), client_identity_headers(setup_.product),
          [this] { codex::migrate_threads_of_former_provider_id(codex_config_); },
          [this] { return hub_tools_.cleanup(); }),
      hub_tools_(codex_config_,
                 {setup_.product.service.primary_origin, setup_.product.service.backup_origin},
                 to_optional(platform::executable_path()),
                 routes::network_route_state_path(setup_.folders.data),
                 setup_.product.identifier.ends_with(".dev"), network_,
                 [this]() -> std::optional<std::string> {
                   // The hub tools get the origin of the route current at the call, in the same
                   // way as the updater.
                   const auto route = routes_.store.current_route_token();
                   if (!route) return std::nullopt;
                   return route->origin;
                 }),
      stand_in_app_(setup_.product.development && setup_.product.codex_app_stand_in
                        ? std::optional<codex::StandInApp>(
                              std::in_place, *setup_.product.codex_app_stand_in, setup_.environment)
                        : std::nullopt),
      locale_fix_(
          {.forward_proxy = forward_proxy_,
           .app = stand_in_app_ ? stand_in_app_->control() : codex::store_app_control([this] {
             gateway_.forget_refused_websocket();
           }),
           .probe =
               [this] {
                 // This check is given the product's probe targets and the network as well. The
                 // local one below gets the preflight sources alone, as does the one that the
                 // proxy takeover was given above.
                 return proxy::probe_locale_preflight_network(
                     preflight_sources_, {setup_.product.locale_fix.probe_targets, network_});
               },
           .local = [this] { return proxy::run_locale_fix_preflight(preflight_sources_); },
           .events = events}),
      gateway_({.log_folder = setup_.folders.logs,
                .data_folder = setup_.folders.data,
                .network = network_,
                .client_identity = client_identity_headers(setup_.product),
                .service_domain = setup_.product.service.relay_domain,
                .deepseek_origin = setup_.product.deepseek_origin,
                .codex_home = to_optional(codex_config_.home()),
                .default_port = setup_.product.gateway_port},
               {routes_, notifier_, events, clock}),
      skill_hub_(setup_.product.skill_hub, network_, setup_.environment, codex_config_, clock),
      workbuddy_({.data_folder = setup_.folders.data,
                  .home = platform::home_folder(setup_.environment),
                  .network = network_,
                  .client_identity = client_identity_headers(setup_.product),
                  .credential_path = setup_.product.work_buddy.credential_path},
                 routes_, relays_, clock),
      chat_transfer_({.data_folder = setup_.folders.data,
                      .codex_home = [this] { return codex_config_.home(); },
                      .home = home_text(setup_.folders.home),
                      .temp_folder = setup_.folders.temp,
                      .events = events,
                      .clock = clock}),
      // Asked now: after an update, the file of this process is no longer the program.
      program_installer_(platform::executable_path().value_or(Path())),
      updates_(update_options(setup_, network_, routes_.store), program_installer_, events),
      // Polls with the session that the presence heartbeat holds, while it holds one.
      announcer_({.data_folder = setup_.folders.data,
                  .network = network_,
                  .client_identity = client_identity_headers(setup_.product),
                  .session = [this]() -> std::optional<notifications::ServiceSession> {
                    // One snapshot supplies both parts of the session, so they cannot come from
                    // two different sessions. `presence_` is declared after the announcer and is
                    // destroyed before it, so the announcer has to be stopped before the members
                    // go.
                    auto held = presence_.snapshot();
                    if (!held) return std::nullopt;
                    return notifications::ServiceSession{held->first, held->second};
                  }},
                 notifier_, notification_log_, clock),
      p2p_events_(events),
      p2p_(p2p_options(setup_), clock, p2p_events_),
      presence_({.store = routes_.store,
                 .selector = routes_.selector,
                 .network = network_,
                 .client_identity = client_identity_headers(setup_.product),
                 .user_agent = "PELMORA/" + setup_.product.version,
                 .node_address = [this] { return p2p_.status().addr; },
                 .clock = clock,
                 .events = events}),
      runners_(
          {.data_folder = setup_.folders.data,
           .home = setup_.folders.home,
           .environment = setup_.environment,
           .candidates = [this] { return codex_locator_.candidates(); },
           .desktop_app_installed = [] { return codex::detect_codex_desktop_app().installed; }}),
      tessary_host_(
          {.store = tessary_store_,
           .sessions = codex_sessions_,
           .runners = runners_,
           .commands = commands_,
           .events = events,
           .network = network_,
           .client_identity = client_identity_headers(setup_.product),
           .session = [this] { return presence_.snapshot(); },
           .now_ms = [this] { return tessary_store_.now_ms(); },
           .peer_admitted = [this](const std::string& peer) { return p2p_.admits(peer); }}),

      cli_journal_(setup_.folders.logs, events, clock, platform::utc_offset),
      automation_({.data_folder = setup_.folders.data,
                   .events = events,
                   .clock = clock,
                   .journal = cli_journal_,
                   .overview = [this] { return automation::desktop_overview(cli_status_); },
                   .locate_codex = [this] { return codex_locator_.locate_catalog_executable(); },
                   .codex_home = [this] { return to_optional(codex_config_.home()); },
                   .cli_status = [this] { return automation::desktop_cli_status(cli_status_); }}),
      cli_launcher_(setup_.folders.user_local_data, cli_command(setup_.product),
                    platform::executable_path(), automation_.endpoint_path()),
      cli_skill_(setup_.folders.home, setup_.product.identifier.ends_with(".dev"), codex_config_),
      cli_status_{setup_.product.version, gateway_,  codex_config_, automation_,
                  cli_launcher_,          cli_skill_} {
  // From here on all the features exist. The dispatcher does too, built on a `commands_` that was
  // still empty, so registration must be over before the first call is dispatched. The argument
  // names stand in the order of the lambda's parameters: "system" fills the first, "display" the
  // second.
  commands_.sync("set_prevent_sleep", {"system", "display"},
                 [this](bool system, bool display) { return keep_awake_.set({system, display}); });
  notifications::register_commands(commands_, notifier_);
  updates::register_commands(commands_, updates_);
  proxy::register_commands(commands_, proxy_, network_proxy_, automation_);
  routes::register_commands(commands_, routes_);
  relays::register_commands(commands_, relays_, relay_prober_, cc_switch_import_);
  accounts::register_commands(commands_, accounts_);
  codex::register_config_commands(commands_, codex_config_, relay_link_, settings_.settings());
  // The session commands receive a function rather than a list, so the models on offer are those
  // of the catalog at the time of the call.
  codex::register_session_commands(commands_, codex_config_, codex_sessions_, [this] {
    codex::OfferedModels offered;
    // A menu that cannot be read gives no slugs and no default, instead of failing the command.
    // `value_or` returns the list by value, and the loop keeps that copy alive until it ends.
    for (const auto& option :
         model_catalog_.model_menu().value_or(std::vector<codex::CodexModelOption>{})) {
      offered.slugs.push_back(option.slug);
      // Should several options be marked as default, the last one wins.
      if (option.is_default) offered.default_slug = option.slug;
    }
    return offered;
  });
  codex::register_catalog_commands(commands_, model_catalog_, settings_.settings(), automation_);
  automation::register_commands(commands_, automation_, cli_launcher_, cli_status_);
  remote::register_machine_commands(commands_, setup_.environment);
  remote::register_p2p_commands(commands_, p2p_, codex_sessions_, tessary_store_);
  remote::register_presence_commands(commands_, presence_);
  remote::register_runner_commands(commands_, runners_);
  // Passed as a function because the gateway may start, stop or change its port between two calls.
  codex::register_transport_commands(commands_, codex_config_,
                                     [this] { return present_run(gateway_); });
  gateway::register_commands(commands_, gateway_);
  tessary::register_store_commands(commands_, tessary_store_, codex_sessions_, setup_.folders.home);
  tessary::register_workspace_commands(commands_, tessary_store_, codex_sessions_,
                                       setup_.environment);
  tessary::host::register_host_commands(commands_, tessary_host_);
  // The tap is built before the P2P service that reports to it, and the host only after both, so
  // the two can be joined only here. Peer and message are moved on, as the handler has no further
  // use for them.
  p2p_events_.set_handler([this](std::string peer, json::Value message) {
    tessary_host_.deliver(std::move(peer), std::move(message));
  });
  codex::register_install_commands(
      commands_, codex_locator_,
      {.codex_is_linked = [this] { return codex_is_linked(); },
       .app_restarted = [this] { gateway_.forget_refused_websocket(); },
       .app_sources = setup_.product.codex_app,
       .app_stand_in = stand_in_app_.has_value()});
  codex::register_editor_commands(commands_, codex_locator_);
  codex::register_locale_fix_commands(commands_, locale_fix_);
  skills::register_commands(commands_, skill_hub_);
  hub::register_commands(commands_, hub_tools_);
  workbuddy::register_commands(commands_, workbuddy_);
  transfer::register_commands(commands_, chat_transfer_);
  // What may change while the program runs, such as Codex's home, the candidates and the open
  // transfer session, is passed as a function. The folders and the environment are fixed in
  // `setup_` and go as values. The scrypt limit is measured when it is asked for, not at start-up.
  transfer::register_import_commands(
      commands_, {.find_upload =
                      [this](std::string_view upload_id) {
                        // The pointer returned by `active_session` lasts until the end of this
                        // expression, so the raw one taken from it stays valid throughout the
                        // search.
                        return transfer::find_received_upload(chat_transfer_.active_session().get(),
                                                              upload_id);
                      },
                  .codex_home = [this] { return codex_config_.home(); },
                  .data_folder = setup_.folders.data,
                  .temp_parent = setup_.folders.temp,
                  .codex_candidates = [this] { return codex_locator_.candidates(); },
                  .environment = setup_.environment,
                  .max_log_n = [] { return chatpack::measure_scrypt_cost().max_log_n; }});
  pet::register_commands(commands_, pet_);
  invoices::register_commands(commands_, network_);
}

// The services are stopped while all the members still exist, since their callbacks reach into one
// another. Only then are the members destroyed, the dispatcher first. An owner that has already
// called `stop` loses nothing by this second call.
Backend::~Backend() {
  stop();
}

bool Backend::codex_is_linked() const {
  return codex::codex_config_targets_desktop_client(codex_config_);
}

// Clearing comes first, then the routes and the proxy preference, then the services that depend on
// them.
void Backend::start() {
  // A kill in the middle of a write leaves its temporary file behind, in any folder of ours.
  remove_abandoned_temporaries_throughout(setup_.folders.data);
  // The leftovers are removed before the services below are started, so that the clearing does not
  // run beside their writes.
  codex_config_.remove_leftovers();
  skill_hub_.remove_leftovers();
  cli_skill_.remove_leftovers();
  workbuddy_.remove_leftovers();
  program_installer_.remove_leftovers();
  transfer::remove_abandoned_temp_folders(setup_.folders.temp);
  platform::remove_abandoned_internet_settings_files(setup_.environment);
  // The routes must be loaded before the presence task starts, because it works from this store
  // and its selector.
  routes_.store.load();
  proxy_.create_if_missing();
  accounts_.start();
  notification_log_.record_start(setup_.product.identifier);
  // Settings that a crashed run left taken over are given back, beside the rest of the start.
  system_proxy_recovery_ = std::jthread([this] { system_proxy_takeover_.recover_at_startup(); });
  // Both this and the recovery above run on threads of their own, so a slow one does not hold up
  // start-up. They use features of this object, and `stop` therefore joins them.
  legacy_key_retirement_ = std::jthread([this] { relay_link_.retire_legacy_keys(); });
  automation::desktop_cli_initialize(automation_, cli_launcher_);
  presence_.start_task();
  // The announcer polls with the session that the presence task holds.
  announcer_.start();
  codex_sessions_.start();
}

// Callers are shut out first, then the services are stopped, and the two start-up threads are
// awaited at the end. Results are dropped on purpose: a step that fails must not keep the later
// ones from running.
void Backend::stop() {
  // The CLI's endpoint and the dispatcher are the ways in for commands. With both stopped, no new
  // command reaches a service that is being taken down.
  automation_.stop();
  dispatcher_.stop();
  // The user's proxy settings are given back before anything they lead to goes.
  std::ignore = forward_proxy_.stop();
  // Presence goes before the P2P service, whose address its heartbeat reads through
  // `node_address`.
  presence_.shutdown();
  // The host uses the runners and asks the P2P service which peers are admitted, so it is stopped
  // ahead of both.
  tessary_host_.stop();
  p2p_.shutdown();
  runners_.stop_app_server();
  runners_.stop_all_runners();
  // Its session callback may still ask the presence service, which is shut down by now but not yet
  // destroyed.
  announcer_.stop();
  gateway_.stop();
  workbuddy_.stop();
  // The same call as the "set_prevent_sleep" command makes, here with neither flag given.
  std::ignore = keep_awake_.set({});
  // Ends the transfer session, which deletes its packages or uploads.
  chat_transfer_.stop();
  accounts_.stop();
  codex_sessions_.stop();
  // The threads exist only after `start`, and a second `stop` finds them joined already; joining
  // such a thread again would throw, hence the checks. Neither lambda takes a stop token, so this
  // waits until the work is done and cannot cut it short.
  if (system_proxy_recovery_.joinable()) system_proxy_recovery_.join();
  if (legacy_key_retirement_.joinable()) legacy_key_retirement_.join();
}

}  // namespace pelmora
