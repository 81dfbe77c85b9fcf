#pragma once

#include <thread>

#include "app/setup.h"
#include "core/base/clock.h"
#include "core/ipc/dispatcher.h"
#include "core/ipc/event_sink.h"
#include "core/platform/keep_awake.h"
#include "core/store/settings_store.h"
#include "features/accounts/accounts.h"
#include "features/automation/automation.h"
#include "features/automation/launcher.h"
#include "features/automation/skill.h"
#include "features/automation/status.h"
#include "features/codex/catalog/model_catalog.h"
#include "features/codex/config/relay_link.h"
#include "features/codex/install/executables.h"
#include "features/codex/locale_fix/locale_fix.h"
#include "features/codex/sessions/codex_sessions.h"
#include "features/gateway/gateway.h"
#include "features/hub/codex_tools.h"
#include "features/notifications/announcer.h"
#include "features/notifications/notifier.h"
#include "features/pet/pet.h"
#include "features/proxy/network_proxy.h"
#include "features/proxy/preference.h"
#include "features/proxy/system_proxy_takeover.h"
#include "features/relays/cc_switch_import.h"
#include "features/relays/relay_prober.h"
#include "features/remote/p2p_service.h"
#include "features/remote/presence.h"
#include "features/remote/runners.h"
#include "features/routes/routes.h"
#include "features/skills/skill_hub.h"
#include "features/tessary/host/host_service.h"
#include "features/tessary/store.h"
#include "features/transfer/chat_transfer.h"
#include "features/updates/updates.h"
#include "features/workbuddy/workbuddy.h"

namespace pelmora {

/// The whole program but its windows: owns the features, wires them to each other, and starts and
/// stops them in order. Its owner calls `start` and `stop`; the dispatcher is thread-safe.
class Backend {
 public:
  /// Builds the features and registers their commands. Nothing runs yet.
  Backend(Setup setup, const Clock& clock, ipc::EventSink& events,
          notifications::NotificationHost& notification_host);
  ~Backend();

  /// Runs the start-up steps. Each reports its own failure, and start-up goes on.
  void start();
  /// Answers the calls in progress, then stops every service. Calling it again does nothing.
  void stop();

  const Setup& setup() const { return setup_; }
  /// The shell adds its own commands here, before the first call is dispatched.
  ipc::Commands& commands() { return commands_; }
  ipc::Dispatcher& dispatcher() { return dispatcher_; }
  SettingsStores& settings() { return settings_; }
  const gateway::Gateway& gateway() const { return gateway_; }
  /// The shell gives the pet its windows.
  pet::Pet& pet() { return pet_; }

  /// Whether Codex's configuration routes it through this program now.
  bool codex_is_linked() const;

 private:
  const Setup setup_;
  const SecretSealer sealer_;
  SettingsStores settings_;
  platform::KeepAwake keep_awake_;

  // The features. Each may use those above it.
  notifications::NotificationLog notification_log_;
  notifications::Notifier notifier_;
  proxy::PreferenceStore proxy_;
  /// Every client of the features below takes its proxy from here.
  proxy::NetworkProxy network_proxy_;
  const net::NetworkAccess network_;
  routes::Routes routes_;
  // The takeover of the user's proxy settings, and the forward proxy of the language fix.
  proxy::SystemProxySettings system_proxy_settings_{setup_.environment};
  const proxy::PreflightSources preflight_sources_ =
      proxy::PreflightSources::of_system(setup_.environment);
  proxy::SystemProxyTakeover system_proxy_takeover_;
  proxy::ForwardProxy forward_proxy_;
  std::jthread system_proxy_recovery_;
  const codex::CodexConfig codex_config_;
  codex::CodexLocator codex_locator_{setup_.environment};
  codex::ModelCatalog model_catalog_{codex_config_, codex_locator_, settings_.settings()};
  codex::CodexSessions codex_sessions_;
  pet::Pet pet_{settings_.settings(), codex_sessions_};
  tessary::TessaryStore tessary_store_;
  relays::RelayFile relay_file_;
  accounts::Accounts accounts_;
  relays::Relays relays_{relay_file_, accounts_};
  const relays::RelayProber relay_prober_;
  relays::CcSwitchImport cc_switch_import_{setup_.folders.home, relay_file_};
  const codex::RelayLink relay_link_;
  const hub::HubCodexTools hub_tools_;
  std::optional<codex::StandInApp> stand_in_app_;
  codex::LocaleFix locale_fix_;
  std::jthread legacy_key_retirement_;
  gateway::Gateway gateway_;
  skills::SkillHub skill_hub_;
  workbuddy::WorkBuddy workbuddy_;
  transfer::ChatTransfer chat_transfer_;
  updates::ProgramInstaller program_installer_;
  updates::Updates updates_;
  notifications::Announcer announcer_;
  // The phones' Tessary messages go to the host beside the UI.
  tessary::host::TessaryEventTap p2p_events_;
  remote::P2pService p2p_;
  remote::Presence presence_;
  remote::Runners runners_;
  tessary::host::HostService tessary_host_;
  // The desktop CLI's endpoint, its launcher and its log.
  automation::OperationJournal cli_journal_;
  automation::Automation automation_;
  const automation::Launcher cli_launcher_;
  const automation::ManagedSkill cli_skill_;
  const automation::StatusSources cli_status_;

  ipc::Commands commands_;
  /// Last, so that no command outlives a feature.
  ipc::Dispatcher dispatcher_{commands_};
};

}  // namespace pelmora
