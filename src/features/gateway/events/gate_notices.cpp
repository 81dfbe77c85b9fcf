/*
 * Emits notices to the UI and holds back repeats, deciding under the mutex and emitting after it
 * is released.
 */
#include "features/gateway/events/gate_notices.h"

namespace pelmora::gateway {
namespace {

constexpr std::string_view kGateEvent = "codex-proxy-gate";
constexpr std::string_view kDowngraded = "model_entitlement_downgraded";
constexpr Duration kDowngradeInterval = 30min;

}  // namespace

void GateNotices::announce(const GateNotice& notice) {
  if (admit_gate_notice(notice.code)) ui_.emit(kGateEvent, notice);
}

void GateNotices::note_success() {
  const std::lock_guard lock(mutex_);
  announced_.clear();
}

void GateNotices::announce_refused_websocket() {
  // The exchange lets one of several simultaneous callers through.
  if (refused_websocket_.exchange(true)) return;
  ui_.emit(kGateEvent, GateNotice{.code = "http_transport_required"});
  notifier_.show_system_notification("连接方式需要调整",
                                     "请打开 Pelmora，调整连接方式或重新打开 Codex。", {});
}

bool GateNotices::admit_gate_notice(const std::string& code) {
  const std::lock_guard lock(mutex_);
  if (code != kDowngraded) return announced_.insert(code).second;

  const SteadyTime now = clock_.steady_now();
  // A refused notice does not move the mark: after one at 0 minutes, one at 29 is dropped and one
  // at 30 passes.
  if (last_downgrade_ && now - *last_downgrade_ < kDowngradeInterval) return false;
  last_downgrade_ = now;
  return true;
}

}  // namespace pelmora::gateway
