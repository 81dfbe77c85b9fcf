// The back end without a window, for tests and benchmarks. One JSON object a line:
//
//   in    {"id":1,"command":"codex_proxy_status","args":{}}
//   out   {"id":1,"ok":…}   {"id":1,"error":…}   {"event":"…","payload":…}
//
// At the end of its input it answers the calls in progress and shuts down in order.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <string>
#include <string_view>

#include "app/backend.h"
#include "core/base/lingering_writer.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/platform/console.h"
#include "core/platform/threads.h"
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

/// Lines to stdout, written by a thread of their own so that no event loop waits for the pipe.
/// A line after a quiet spell goes out at once; the lines that follow it within `kLinger` wait
/// for the end of that moment and go out together, in one write. Each line goes out whole, in the
/// order of the calls, and every line has gone out once this is destroyed.
class PrintedLines {
 public:
  static constexpr auto kLinger = std::chrono::milliseconds(2);

  PrintedLines()
      : writer_(kLinger, {.begin = [] { platform::name_this_thread("stdout"); },
                          .write =
                              [](std::string& lines) {
                                std::fwrite(lines.data(), 1, lines.size(), stdout);
                              }}) {
    // What waits goes in one write: through a buffer of its own, stdio would split it in three.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  }

  /// The parts, one after the other, as one line.
  void print(std::initializer_list<std::string_view> parts) {
    writer_.add([&](std::string& lines) {
      for (const std::string_view part : parts) lines += part;
      lines += '\n';
      return false;
    });
  }

 private:
  LingeringWriter<std::string> writer_;
};

void print_answer(PrintedLines& out, const json::Value& id, const ipc::Answer& answer) {
  out.print(
      {R"({"id":)", json::to_text(id), answer.ok ? R"(,"ok":)" : R"(,"error":)", answer.json, "}"});
}

class PrintedEvents final : public ipc::EventSink {
 public:
  explicit PrintedEvents(PrintedLines& out) : out_(out) {}

 private:
  void deliver(ipc::Event event) override {
    // Most events of a thread have the name of the one before, which is quoted once for them.
    thread_local std::string name;
    thread_local std::string quoted;
    if (event.name != name) {
      name = event.name.view();
      quoted = json::to_text(name);
    }
    out_.print({R"({"event":)", quoted, R"(,"payload":)", event.payload, "}"});
  }

  PrintedLines& out_;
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

void serve_line(PrintedLines& out, ipc::Dispatcher& dispatcher, std::string_view line) {
  auto request = json::parse<Request>(line);
  if (!request) {
    return print_answer(out, json::parse(line).value_or(nullptr)["id"],
                        ipc::Answer::failure("invalid request: " + request.error().message));
  }
  dispatcher.dispatch(
      {request->command, json::to_text(request->args), {"main"}},
      [&out, id = request->id](const ipc::Answer& answer) { print_answer(out, id, answer); });
}

Result<> run() {
  const SystemClock clock;
  PrintedLines out;
  PrintedEvents events(out);
  PrintedNotifications notifications(events);
  Backend backend(TRY(Setup::load(Identity::Development, platform::Environment::current())), clock,
                  events, notifications);
  backend.start();
  for (std::string line; std::getline(std::cin, line);) {
    if (!trim(line).empty()) serve_line(out, backend.dispatcher(), line);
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
