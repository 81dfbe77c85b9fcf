#pragma once

// The desktop app's language fix. The app stays in English while it cannot reach its own site for
// the settings of its Chinese interface; the fix routes the app through a tunnel of the service
// for a moment, by taking over the user's proxy settings, restarts it, waits until its traffic
// has gone through the tunnel, and leaves the proxy running until the user confirms.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/time.h"
#include "core/ipc/event_sink.h"
#include "core/json/record.h"
#include "features/codex/locale_fix/desktop_app_control.h"
#include "features/proxy/forward_proxy.h"
#include "features/proxy/locale_preflight.h"

namespace pelmora::codex {

/// The answer of `fix_codex_locale`.
struct LocaleFixProxyStatus {
  bool ok = false;
  /// "proxy_not_applied", "no_traffic", "restore_failed" or "not_installed"; none when ok.
  std::optional<std::string> reason;
  std::optional<std::string> system_proxy_reason;
  std::vector<proxy::PreflightDetection> detected;
  /// The user may accept `system_proxy_reason` and run the fix again.
  bool can_override = false;
  /// The proxy runs on, until the user confirms with `finish_codex_locale_fix`.
  bool awaiting_confirmation = false;

  bool operator==(const LocaleFixProxyStatus&) const = default;

  static constexpr auto json =
      record("LocaleFixProxyStatus", field("ok", &LocaleFixProxyStatus::ok),
             field("reason", &LocaleFixProxyStatus::reason),
             field("systemProxyReason", &LocaleFixProxyStatus::system_proxy_reason),
             field("detected", &LocaleFixProxyStatus::detected),
             field("canOverride", &LocaleFixProxyStatus::can_override),
             field("awaitingConfirmation", &LocaleFixProxyStatus::awaiting_confirmation));
};

/// The payload of the event "codex-locale-fix".
struct LocaleFixStage {
  std::string stage;

  static constexpr auto json = record("LocaleFixStage", field("stage", &LocaleFixStage::stage));
};

struct LocaleFixTimings {
  Duration wait_for_traffic = std::chrono::seconds(60);
  Duration settle = std::chrono::seconds(5);
  Duration poll = std::chrono::milliseconds(250);
};

/// One fix at a time runs; the commands' dispatcher runs each on a worker thread. Thread-safe.
class LocaleFix {
 public:
  /// The network preflight, none when clear; blocking for seconds.
  using Preflight = std::function<std::optional<proxy::LocalePreflight>()>;

  struct Context {
    proxy::ForwardProxy& forward_proxy;
    DesktopAppControl app;
    /// The full check, with the direct probe of the ChatGPT site.
    Preflight probe;
    /// The local checks alone, for the findings after a takeover that was refused.
    Preflight local;
    ipc::EventSink& events;
    LocaleFixTimings timings = {};
  };

  explicit LocaleFix(Context context) : context_(std::move(context)) {}

  /// Runs the fix with `config` for the tunnel. `acknowledged` is a verdict that the user
  /// accepted; it counts only while the preflight still gives that very verdict. Once `quitting`
  /// fires, the fix begins nothing more: what it has changed is given back, and it fails.
  Result<LocaleFixProxyStatus> run(proxy::TunnelConfig config,
                                   std::optional<std::string> acknowledged,
                                   std::stop_token quitting = {});

  /// Ends the tunnel that a successful fix left running, and gives the settings back.
  Result<> finish();

 private:
  void stage(std::string_view name);
  /// Gives the settings back after a failure: `reason`, or "restore_failed".
  LocaleFixProxyStatus restore_after(std::string_view reason);
  /// Ends a fix that the program's exit cut short, giving the settings back.
  Result<LocaleFixProxyStatus> quit();

  Context context_;
  std::mutex running_;
};

}  // namespace pelmora::codex
