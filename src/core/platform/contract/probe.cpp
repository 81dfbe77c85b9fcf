// The child program of the contract tests. Its first argument says what it does.

#include "core/platform/contract/probe.h"

#include <iostream>
#include <thread>

#include "core/platform/console.h"
#include "core/platform/file_lock.h"
#include "core/platform/internet_settings.h"

namespace pelmora::platform {
namespace {

using Arguments = std::vector<std::string>;

/// The setting that the takeover steps change, in the settings of the test's own.
constexpr std::string_view kProbeValue = "PelmoraContractProbe";

/// Outlasts every test, yet leaves nothing behind for long when one fails.
void linger() {
  std::this_thread::sleep_for(std::chrono::minutes(2));
}

void say(const auto& line) {
  std::cout << line << std::endl;
}

/// Starts a line of `depth` descendants and prints their ids.
void found_family(int depth) {
  if (depth == 0) return linger();
  auto child = Child::start(probe({"family", std::to_string(depth - 1)}), {.output = true}).value();
  say(child.id());
  while (const auto line = child.read_line({}).value()) say(*line);
}

int act(const std::string& role, const Arguments& arguments) {
  if (role == "arguments") {
    for (const auto& argument : arguments) std::cout << '[' << argument << ']';
  } else if (role == "variable") {
    std::cout << Environment::current().get(arguments.at(0)).value_or("(unset)");
  } else if (role == "folder") {
    std::cout << to_utf8(std::filesystem::current_path());
  } else if (role == "echo") {
    for (std::string line; std::getline(std::cin, line);) say(line);
    std::cout << "end";
  } else if (role == "fail") {
    std::cout << "out";
    std::cerr << std::string(std::stoul(arguments.at(0)), 'e');
    return 3;
  } else if (role == "flood") {
    while (std::cout << std::string(4096, 'x')) continue;
  } else if (role == "family") {
    found_family(std::stoi(arguments.at(0)));
  } else if (role == "hold") {
    const auto lock = FileLock::acquire(to_path(arguments.at(0))).value();
    say("held");
    linger();
  } else if (role == "detach") {
    return start_detached(probe(arguments)) ? 0 : 1;
  } else if (role == "take-over") {
    // The steps of a takeover of the proxy settings, as they touch the system: the lock, the
    // journal of the value found, the new value. Stops at the step it is told.
    const auto& [lock_path, journal, stop_at] =
        std::tuple(to_path(arguments.at(0)), to_path(arguments.at(1)), arguments.at(2));
    const auto step = [&](std::string_view name) {
      say(name);
      if (name != stop_at) return;
      say("at " + std::string(name));
      linger();
    };
    const auto lock = FileLock::acquire(lock_path).value();
    step("locked");
    auto settings = InternetSettings::open(Environment::current(), true).value();
    const std::string before = settings.read_text(kProbeValue).value().value_or("");
    const Path temporary = journal.parent_path() / ".journal.tmp";
    {
      auto file = File::create(temporary).value();
      file.write(before).value();
      file.flush().value();
    }
    replace_file(temporary, journal).value();
    step("journaled");
    settings.write_text(kProbeValue, "after").value();
    // Wine does not take the notification; the takeover copes with one that fails.
    std::ignore = announce_internet_settings_change();
    step("written");
    step("in-force");
  } else if (role == "take-turn") {
    // Waits for the lock, then leaves a mark.
    const auto lock = FileLock::acquire(to_path(arguments.at(0))).value();
    return File::create(to_path(arguments.at(1))) ? 0 : 1;
  } else {
    return 2;
  }
  return 0;
}

}  // namespace
}  // namespace pelmora::platform

int main(int count, char** texts) {
  const auto all = pelmora::platform::enter_console_program(count, texts);
  return pelmora::platform::act(all.at(1), {all.begin() + 2, all.end()});
}
