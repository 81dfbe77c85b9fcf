// The back end without a window, for tests and benchmarks. One JSON object a line:
//
//   in    {"id":1,"command":"codex_proxy_status","args":{}}
//   out   {"id":1,"ok":…}   {"id":1,"error":…}   {"event":"…","payload":…}
//
// At the end of its input, or when the system asks it to end, it answers the calls in progress and
// shuts down in order.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/backend.h"
#include "core/base/lingering_writer.h"
#include "core/base/log.h"
#include "core/base/text.h"
#include "core/platform/console.h"
#include "core/platform/termination_requests.h"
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

/// The end of serving: the input's end, or the system's request to end the program.
class Ending {
 public:
  void reach(bool at_end_of_input) {
    {
      const std::lock_guard lock(mutex_);
      reached_ = true;
      at_end_of_input_ |= at_end_of_input;
    }
    changed_.notify_all();
  }

  /// Serves `line` unless the end has come.
  bool serve(PrintedLines& out, ipc::Dispatcher& dispatcher, std::string_view line) {
    const std::lock_guard lock(mutex_);
    if (reached_) return false;
    if (!trim(line).empty()) serve_line(out, dispatcher, line);
    return true;
  }

  /// Waits for the end, and tells whether the input had ended by then.
  bool wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return reached_; });
    return at_end_of_input_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool at_end_of_input_ = false;
};

/// Serves the lines of the input until the end, and tells whether the input ended. They are read on
/// a thread of their own, which a read that never returns may keep: it serves nothing after the
/// end, and the process ends without it.
bool serve_until(const std::shared_ptr<Ending>& ending, PrintedLines& out,
                 ipc::Dispatcher& dispatcher) {
  std::thread reader([ending, &out, &dispatcher] {
    platform::name_this_thread("stdin");
    for (std::string line; std::getline(std::cin, line);) {
      if (!ending->serve(out, dispatcher, line)) return;
    }
    ending->reach(true);
  });
  const bool at_end_of_input = ending->wait();
  if (at_end_of_input) {
    reader.join();
  } else {
    reader.detach();
  }
  return at_end_of_input;
}

Result<> run() {
  const SystemClock clock;
  const auto ending = std::make_shared<Ending>();
  // It outlives the back end, so that a request while the back end stops does nothing more.
  const platform::TerminationRequests requests([ending] { ending->reach(false); });
  PrintedLines out;
  PrintedEvents events(out);
  PrintedNotifications notifications(events);
  Backend backend(TRY(Setup::load(Identity::Development, platform::Environment::current())), clock,
                  events, notifications);
  backend.start();
  // At the end of the input every call made is answered before the back end stops. A request to
  // end the program does not wait for them: the stop fires their stop tokens, and each still
  // answers, as at the desktop's quit.
  if (serve_until(ending, out, backend.dispatcher())) backend.dispatcher().wait_until_idle();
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
