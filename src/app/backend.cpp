#include "app/backend.h"

namespace pelmora {

Backend::Backend(Setup setup, [[maybe_unused]] const Clock& clock,
                 [[maybe_unused]] ipc::EventSink& events)
    : setup_(std::move(setup)) {}

Backend::~Backend() {
  stop();
}

void Backend::start() {}

void Backend::stop() {
  dispatcher_.stop();
}

}  // namespace pelmora
