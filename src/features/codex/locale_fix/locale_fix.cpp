#include "features/codex/locale_fix/locale_fix.h"

#include <algorithm>
#include <array>
#include <thread>

namespace pelmora::codex {
namespace {

/// The verdicts of the preflight, which the user may accept and so override.
constexpr std::array<std::string_view, 5> kPreflightReasons = {
    "foreign_proxy", "proxy_software", "virtual_network", "network_reachable", "preflight_unknown"};

constexpr std::string_view kQuitting = "应用正在退出";

LocaleFixProxyStatus not_applied(std::string reason, std::vector<proxy::PreflightDetection> found) {
  const bool overridable = std::ranges::count(kPreflightReasons, reason) > 0;
  return {.reason = "proxy_not_applied",
          .system_proxy_reason = std::move(reason),
          .detected = std::move(found),
          .can_override = overridable};
}

}  // namespace

void LocaleFix::stage(std::string_view name) {
  context_.events.emit("codex-locale-fix", LocaleFixStage{std::string(name)});
}

LocaleFixProxyStatus LocaleFix::restore_after(std::string_view reason) {
  stage("restoring");
  if (!context_.forward_proxy.stop()) return {.reason = "restore_failed"};
  return {.reason = std::string(reason)};
}

Result<LocaleFixProxyStatus> LocaleFix::quit() {
  const LocaleFixProxyStatus restored = restore_after("quitting");
  if (restored.reason == "restore_failed") return restored;
  return fail(std::string(kQuitting));
}

Result<LocaleFixProxyStatus> LocaleFix::run(proxy::TunnelConfig config,
                                            std::optional<std::string> acknowledged,
                                            std::stop_token quitting) {
  const std::unique_lock lock(running_, std::try_to_lock);
  if (!lock) return fail("修复正在进行中,请稍候");

  stage("checking");
  if (!context_.app.installed()) return LocaleFixProxyStatus{.reason = "not_installed"};
  const auto verdict = context_.probe();
  if (verdict && acknowledged != verdict->reason) {
    return not_applied(verdict->reason, verdict->findings);
  }
  // A quit during the checks leaves the user's settings and their app as they are.
  if (quitting.stop_requested()) return fail(std::string(kQuitting));

  stage("proxy");
  const auto started = TRY(
      context_.forward_proxy.start({.tunnel = std::move(config),
                                    .acknowledged_reason = verdict ? acknowledged : std::nullopt,
                                    .port = std::nullopt}));
  if (!started.system_proxy_applied) {
    // The service ended by itself; the stop clears it and says whether the settings are back.
    if (!context_.forward_proxy.stop()) return LocaleFixProxyStatus{.reason = "restore_failed"};
    const auto found = context_.local();
    return not_applied(started.system_proxy_reason.value_or("not_configured"),
                       found ? found->findings : std::vector<proxy::PreflightDetection>{});
  }

  if (quitting.stop_requested()) return quit();

  stage("restart");
  const std::uint64_t before = context_.forward_proxy.tunnel_count();
  if (auto restarted = context_.app.restart(); !restarted) {
    const LocaleFixProxyStatus restored = restore_after("restart_failed");
    if (restored.reason == "restore_failed") return restored;
    return std::unexpected(restarted.error());
  }

  stage("waiting");
  const auto end = std::chrono::steady_clock::now() + context_.timings.wait_for_traffic;
  while (context_.forward_proxy.tunnel_count() <= before) {
    if (quitting.stop_requested()) return quit();
    if (std::chrono::steady_clock::now() >= end) return restore_after("no_traffic");
    std::this_thread::sleep_for(context_.timings.poll);
  }

  stage("settling");
  // The traffic has come; a quit ends the pause, and the exit gives the settings back.
  const auto settled = std::chrono::steady_clock::now() + context_.timings.settle;
  while (!quitting.stop_requested() && std::chrono::steady_clock::now() < settled) {
    std::this_thread::sleep_for(std::min(context_.timings.poll, context_.timings.settle));
  }
  return LocaleFixProxyStatus{.ok = true, .awaiting_confirmation = true};
}

Result<> LocaleFix::finish() {
  if (!context_.forward_proxy.stop()) return fail("恢复系统代理失败");
  return {};
}

}  // namespace pelmora::codex
