#pragma once

#include "core/base/clock.h"
#include "core/ipc/event_sink.h"
#include "features/notifications/notifier.h"
#include "features/routes/routes.h"

namespace pelmora::gateway {

/// What the gateway uses of the rest of the program. All of it outlives the gateway.
struct Neighbours {
  routes::Routes& routes;
  notifications::Notifier& notifier;
  ipc::EventSink& ui;
  const Clock& clock;
};

}  // namespace pelmora::gateway
