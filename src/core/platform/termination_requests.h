#pragma once

#include <functional>
#include <memory>

namespace pelmora::platform {

/// Turns the requests to end the program that come from outside it (on Linux SIGTERM from the
/// session or `kill`, SIGINT from Ctrl-C and SIGHUP from a closed terminal) into one call of
/// `on_request`, made on a thread of its own. While this lives, no such request ends the process
/// by itself, so that the program can end in order; the requests after the first do nothing more.
/// Only one may live at a time. A window program on Windows receives no such request, so there
/// this does nothing.
class TerminationRequests {
 public:
  explicit TerminationRequests(std::function<void()> on_request);
  /// Gives the signals back the handling they had before.
  ~TerminationRequests();

  TerminationRequests(const TerminationRequests&) = delete;
  TerminationRequests& operator=(const TerminationRequests&) = delete;

 private:
  struct Watch;
  std::unique_ptr<Watch> watch_;
};

}  // namespace pelmora::platform
