#include "core/platform/termination_requests.h"

namespace pelmora::platform {

// Console control events reach console programs only; Windows ends a window program through its
// windows and the session, which the event loop answers already.
struct TerminationRequests::Watch {};

TerminationRequests::TerminationRequests(std::function<void()>) {}

TerminationRequests::~TerminationRequests() = default;

}  // namespace pelmora::platform
