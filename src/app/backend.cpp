#include "app/backend.h"

#include "features/notifications/commands.h"
#include "features/routes/commands.h"

namespace pelmora {

Backend::Backend(Setup setup, const Clock& clock, ipc::EventSink& events,
                 notifications::NotificationHost& notification_host)
    : setup_(std::move(setup)),
      sealer_({setup_.product.identifier, setup_.folders.local_data,
               platform::keyring_session(setup_.environment)}),
      settings_(setup_.folders.data, sealer_),
      keep_awake_(setup_.environment, setup_.product.name),
      notification_log_(setup_.folders.logs, clock),
      notifier_(notification_host, notification_log_, events, clock),
      network_{.extra_ca_file = setup_.product.test_ca_path()},
      routes_(setup_.product, setup_.folders.data, network_, clock, events) {
  commands_.sync("set_prevent_sleep", {"system", "display"},
                 [this](bool system, bool display) { return keep_awake_.set({system, display}); });
  notifications::register_commands(commands_, notifier_);
  routes::register_commands(commands_, routes_);
}

Backend::~Backend() {
  stop();
}

void Backend::start() {
  routes_.store.load();
  notification_log_.record_start(setup_.product.identifier);
}

void Backend::stop() {
  dispatcher_.stop();
  std::ignore = keep_awake_.set({});
}

}  // namespace pelmora
