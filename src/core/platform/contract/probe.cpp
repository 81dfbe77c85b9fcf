// The child program of the contract tests. Its first argument says what it does.

#include "core/platform/contract/probe.h"

#include <iostream>
#include <thread>

#include "core/platform/console.h"
#include "core/platform/file_lock.h"

namespace pelmora::platform {
namespace {

using Arguments = std::vector<std::string>;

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
