#include "core/platform/keep_awake.h"

#include "core/platform/process.h"

namespace pelmora::platform {
namespace {

std::string_view inhibited(KeepAwake::Request request) {
  if (!request.display) return "sleep";
  return request.system ? "sleep:idle" : "idle";
}

}  // namespace

Result<std::unique_ptr<KeepAwake::Hold>> KeepAwake::start_hold(Request request) const {
  struct Inhibitor : Hold {
    explicit Inhibitor(Child started) : child(std::move(started)) {}
    Child child;
  };

  // logind's lock lasts while `cat` reads our pipe, so it also ends when this process is killed.
  const Command command{
      .program = "systemd-inhibit",
      .arguments = {"--what=" + std::string(inhibited(request)), "--who=" + application_,
                    "--why=保持唤醒", "cat"},
      .environment = environment_,
  };
  return std::make_unique<Inhibitor>(TRY(Child::start(command, {.input = true})));
}

}  // namespace pelmora::platform
