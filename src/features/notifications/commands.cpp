#include "features/notifications/commands.h"

namespace pelmora::notifications {

void register_commands(ipc::Commands& commands, Notifier& notifier) {
  commands.sync("notify_local", {"input"}, notifier, &Notifier::notify_local);
  commands.async("notify_system", {"title", "body", "target"}, notifier,
                 &Notifier::show_system_notification);
  commands.sync("pending_notification_activation", notifier, &Notifier::pending_activation);
  commands.sync("acknowledge_notification_activation", {"id"}, notifier,
                &Notifier::acknowledge_activation);

  // Neither Windows nor a Linux desktop tells a program whether it may notify, or lets it ask.
  commands.async("notification_authorization", [] { return std::string("unknown"); });
  commands.async("open_notification_settings", [] { return false; });
}

}  // namespace pelmora::notifications
