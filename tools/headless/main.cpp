// The back end without a window, for tests and benchmarks. One JSON object a line:
//
//   in    {"id":1,"command":"codex_proxy_status","args":{}}
//   out   {"id":1,"ok":…}   {"id":1,"error":…}   {"event":"…","payload":…}
//
// At the end of its input it answers the calls in progress and shuts down in order.

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "app/backend.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/platform/console.h"
#include "features/automation/cli/desktop_cli.h"
#include "features/hub/mcp_server.h"

namespace pelmora {
namespace {

struct Request {
  json::Value id;
  std::string command;
  json::Value args = json::Object();

  static constexpr auto json =
      record("Request", field("id", &Request::id), field("command", &Request::command),
             field("args", &Request::args).defaulted());
};

void print_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);  // One call, so lines never interleave.
  std::fflush(stdout);
}

void print_answer(const json::Value& id, const ipc::Answer& answer) {
  print_line(fmt::format(R"({{"id":{},"{}":{}}})", json::to_text(id), answer.ok ? "ok" : "error",
                         answer.json));
}

class PrintedEvents final : public ipc::EventSink {
  void deliver(ipc::Event event) override {
    print_line(
        fmt::format(R"({{"event":{},"payload":{}}})", json::to_text(event.name), event.payload));
  }
};

/// There is no desktop, so a notification becomes the event "system-notification".
class PrintedNotifications final : public notifications::NotificationHost {
 public:
  explicit PrintedNotifications(ipc::EventSink& events) : events_(events) {}

  bool main_window_in_front() const override { return false; }
  Result<> post(const std::string& title, const std::string& body, std::function<void()>) override {
    events_.emit("system-notification",
                 json::Value(json::Object{{"title", title}, {"body", body}}));
    return {};
  }

 private:
  ipc::EventSink& events_;
};

void serve_line(ipc::Dispatcher& dispatcher, std::string_view line) {
  auto request = json::parse<Request>(line);
  if (!request) {
    return print_answer(json::parse(line).value_or(nullptr)["id"],
                        ipc::Answer::failure("invalid request: " + request.error().message));
  }
  dispatcher.dispatch({request->command, json::to_text(request->args), {"main"}},
                      [id = request->id](const ipc::Answer& answer) { print_answer(id, answer); });
}

Result<> run() {
  const SystemClock clock;
  PrintedEvents events;
  PrintedNotifications notifications(events);
  Backend backend(TRY(Setup::load(Identity::Development, platform::Environment::current())), clock,
                  events, notifications);
  backend.start();
  for (std::string line; std::getline(std::cin, line);) {
    if (!trim(line).empty()) serve_line(backend.dispatcher(), line);
  }
  backend.dispatcher().wait_until_idle();
  return {};
}

}  // namespace
}  // namespace pelmora

int main(int argc, char** argv) {
  // The launcher that the back end installs starts this program in the desktop CLI's role.
  const auto arguments = pelmora::platform::enter_console_program(argc, argv);
  if (arguments.size() > 1 && arguments[1] == "--desktop-cli") {
    return pelmora::automation::run_desktop_cli({arguments.begin() + 1, arguments.end()});
  }
  // And the coding tool starts it as the team server from the entry that the back end writes.
  if (std::ranges::find(arguments, "--hub-mcp") != arguments.end()) {
    return pelmora::hub::run_hub_mcp(pelmora::Identity::Development);
  }
  const auto outcome = pelmora::run();
  if (!outcome) pelmora::log_line(outcome.error().message);
  return outcome ? 0 : 1;
}
