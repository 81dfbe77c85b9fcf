/*
 * Decides whether a notification may be shown, then hands it to a single worker thread, so callers
 * do not wait for the desktop. A click comes back through activate(), which stores the target and
 * emits an event; the UI then fetches the activation and acknowledges it by id. One mutex guards
 * both the recent keys and the activation.
 */
#include "features/notifications/notifier.h"

#include <algorithm>

#include <fmt/core.h>

#include "core/crypto/uuid.h"

namespace pelmora::notifications {
namespace {

using Target = NotificationTarget;

// No kind may have a longer window than this, or clearing old keys would drop some that still hold
// repeats back.
constexpr Duration kLongestRepeatWindow = 10min;
/// With more keys than this, those that can no longer hold anything back are forgotten.
constexpr std::size_t kRecentKeysKept = 512;

struct NotifyKind {
  /// In log lines and de-duplication keys.
  std::string_view name;
  Target target;
  Duration repeat_window = {};
  bool shown_in_front = false;
};

NotifyKind kind_named(std::string_view text) {
  if (text == "phone_connected")
    return {"PhoneConnected", {Target::Tessary{}}, kLongestRepeatWindow};
  if (text == "phone_turn") return {"PhoneTurn", {Target::Tessary{}}, 1min};
  if (text == "codex_restarted") return {"CodexRestarted", {Target::Tessary{}}};
  if (text == "announcement") {
    return {.name = "Announcement", .target = {Target::Announcement{}}, .shown_in_front = true};
  }
  // An unknown kind is still shown, without a repeat window.
  return {"Unknown", {Target::Overview{}}};
}

}  // namespace

void Notifier::show_system_notification(std::string title, std::string body, Target target) {
  poster_.post(
      [this, title = std::move(title), body = std::move(body), target = std::move(target)] {
        if (closing_) return;
        log_.append("提交系统通知请求");
        const Result<> posted = host_.post(title, body, [this, target] { activate(target); });
        if (!posted) log_.append("发送系统通知失败: " + posted.error().message);
      });
}

void Notifier::notify_local(NotifyInput input) {
  NotifyKind kind = kind_named(input.kind);
  // Comes before let_through(), so that a suppressed notification does not use up its key.
  if (!kind.shown_in_front && host_.main_window_in_front()) {
    log_.append(fmt::format("前台抑制: {}", kind.name));
    return;
  }
  if (input.dedupe_key &&
      !let_through(fmt::format("{}:{}", kind.name, *input.dedupe_key), kind.repeat_window)) {
    return;
  }
  show_system_notification(std::move(input.title), std::move(input.body), std::move(kind.target));
}

bool Notifier::let_through(const std::string& key, Duration repeat_window) {
  std::lock_guard lock(mutex_);
  const LetThrough now{clock_.now(), clock_.steady_now()};
  // Time passed by whichever clock saw more of it: a night's sleep counts, and so does the
  // real time after the wall clock was set back.
  const auto elapsed = [&](const LetThrough& then) {
    return std::max<Duration>(std::chrono::duration_cast<Duration>(now.wall - then.wall),
                              std::chrono::duration_cast<Duration>(now.steady - then.steady));
  };
  const auto earlier = recent_.find(key);
  // A repeat exactly at the window's end passes, and a zero window holds nothing back.
  if (earlier != recent_.end() && elapsed(earlier->second) < repeat_window) return false;

  // Only a notification let through restarts the window; refused repeats do not extend it.
  recent_[key] = now;
  if (recent_.size() > kRecentKeysKept) {
    std::erase_if(recent_,
                  [&](auto& entry) { return elapsed(entry.second) > kLongestRepeatWindow; });
  }
  return true;
}

void Notifier::activate(Target target) {
  {
    std::lock_guard lock(mutex_);
    activation_ = {crypto::random_uuid(), std::move(target)};
  }
  // Emitted outside the lock, so that a listener can call pending_activation() at once.
  events_.emit("notification-activation");
}

std::optional<NotificationActivation> Notifier::pending_activation() const {
  std::lock_guard lock(mutex_);
  return activation_;
}

void Notifier::acknowledge_activation(const std::string& id) {
  std::lock_guard lock(mutex_);
  // A late acknowledgement of an earlier click must not clear a newer one.
  if (activation_ && activation_->id == id) activation_.reset();
}

}  // namespace pelmora::notifications
